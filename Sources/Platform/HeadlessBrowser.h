#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "Platform/DevToolsPipe.h"

namespace velloran {

// The browser did not start: what the user can be told of why.
class BrowserStartError : public DevToolsError {
public:
    enum class Reason { programMissing, ended, tooSlow };
    BrowserStartError(const std::string& what, Reason reason, std::chrono::seconds waited)
        : DevToolsError(what), reason(reason), waited(waited) {}

    Reason reason;
    std::chrono::seconds waited;
};

// Web pages drawn off screen by headless Chromium and captured as PNG: the form an off-screen web view
// and its snapshot take here. One browser process serves every capture of the object, one page after
// the other, and ends with it. Pages run without JavaScript and every request they make is refused, so
// a page shows only what its own text holds; a browser made for loopback applications instead runs a
// local web application's pages, their scripts included, and lets them reach the loopback address
// only. Every wait on the browser ends at a time-out. One thread at a time.
class HeadlessBrowser {
public:
    using Duration = std::chrono::steady_clock::duration;

    struct Timeouts {
        // From starting the program to a page ready to load, for each step of it that shows no
        // progress: start-up is most of a first capture, and on a loaded machine it takes far longer.
        // A browser that keeps working at it (its processes use processor time) is waited for, up to
        // `startAtMost` in all.
        Duration start = std::chrono::seconds(20);
        Duration load = std::chrono::seconds(8);
        Duration capture = std::chrono::seconds(8);
        // Any other exchange with the browser.
        Duration command = std::chrono::seconds(8);
        Duration startAtMost = std::chrono::minutes(2);
    };

    enum class Pages { selfContained, loopbackApplication };

    explicit HeadlessBrowser(std::filesystem::path program = defaultProgram());
    HeadlessBrowser(std::filesystem::path program, Timeouts timeouts, Pages pages = Pages::selfContained);
    // Stops the browser, if one runs, and removes its profile folder.
    ~HeadlessBrowser();
    HeadlessBrowser(const HeadlessBrowser&) = delete;
    HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

    // The PNG the browser draws of the page at width × height CSS pixels, one pixel each, once the page
    // has loaded: `load`, then `screenshot`. Every call throws DevToolsError for every failure,
    // BrowserStartError when the browser did not start; the browser is then stopped, and the next call
    // starts a new one.
    std::string capture(std::string_view html, int width, int height);

    // Shows the page at width × height CSS pixels and waits until it has loaded. The first call starts
    // the browser.
    void load(std::string_view html, int width, int height);
    // Shows the page at a loopback address (a browser for loopback applications) at width × height CSS
    // pixels and waits until it has loaded.
    void open(const std::string& url, int width, int height);
    // The result of a command of the remote-debugging protocol to the page shown last (input events).
    nlohmann::json command(std::string_view method, const nlohmann::json& params);
    // The PNG of the page shown last, at the size it was loaded at.
    std::string screenshot();
    // The value of a JavaScript expression run in the page shown last, as JSON; a self-contained page's
    // own scripts stay off.
    nlohmann::json evaluate(std::string_view expression);

    // Debian's Chromium program, or "chromium" from PATH.
    static std::filesystem::path defaultProgram();

private:
    struct Running;

    void start();
    void startSteps(std::chrono::steady_clock::time_point startedAt);
    void navigate(const std::string& url, int width, int height);
    // Runs a step with the browser, started when none runs and `starting`; a failure stops it and
    // leaves as DevToolsError.
    template <typename Step>
    auto withBrowser(bool starting, Step&& step);

    std::filesystem::path program_;
    Timeouts timeouts_;
    Pages pages_;
    std::unique_ptr<Running> running_;
};

}  // namespace velloran
