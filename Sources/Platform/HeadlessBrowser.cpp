#include "Platform/HeadlessBrowser.h"

#include <unistd.h>

#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "Platform/Base64.h"
#include "Platform/ChildProcess.h"
#include "Platform/DevToolsPipe.h"
#include "Platform/TemporaryFolder.h"

namespace velloran {

namespace {

using PipeClock = DevToolsPipe::Clock;
using nlohmann::json;

std::vector<std::string> browserArguments(const std::filesystem::path& profile, HeadlessBrowser::Pages pages) {
    std::vector<std::string> arguments{
        "--headless", "--disable-gpu", "--no-first-run", "--disable-extensions",
        // Without these the browser reaches out on its own at start-up (and is refused here).
        "--disable-background-networking", "--disable-component-update", "--disable-sync", "--disable-quic",
        // Nothing leaves the browser: names do not resolve, and every connection goes to a proxy that
        // cannot be reached (loopback included, but for a loopback application). Self-contained pages
        // are also stopped request by request.
        "--proxy-server=socks5://255.255.255.255:1",
        // Each page is a data address, an origin of its own: isolated, every page would start a new
        // renderer process, which costs more than drawing it. The pages are ours, without script.
        "--disable-site-isolation-trials", "--disable-features=site-per-process,IsolateOrigins",
        // Containers often have a small /dev/shm, which crashes the browser.
        "--disable-dev-shm-usage",
        // Colours as the page states them, no scroll bars over the picture, Chinese glyph forms for
        // Han characters.
        "--force-color-profile=srgb", "--hide-scrollbars", "--lang=zh-CN",
        "--user-data-dir=" + profile.string(), "--remote-debugging-pipe"};
    if (pages == HeadlessBrowser::Pages::selfContained) {
        arguments.emplace_back("--host-resolver-rules=MAP * ~NOTFOUND");
        arguments.emplace_back("--proxy-bypass-list=<-loopback>");
    } else {
        arguments.emplace_back("--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1");
    }
    // The sandbox cannot run as root.
    if (::geteuid() == 0) arguments.emplace_back("--no-sandbox");
    return arguments;
}

}  // namespace

struct HeadlessBrowser::Running {
    // Goes after the browser has stopped (members go after the destructor's body). The crash reporter's
    // helpers run in process groups of their own and may still write into it then; what they keep there
    // goes with the next sweep.
    RunFolder profile;
    std::optional<ChildProcess> child;
    std::optional<DevToolsPipe> pipe;
    std::string session;
    // Navigations whose page has fired its load event.
    std::set<std::string> loaded;
    int width = 0;
    int height = 0;

    explicit Running(RunFolder profile) : profile(std::move(profile)) {}
    ~Running() {
        pipe.reset();
        // The whole process group: the browser's helper processes end with it.
        if (child) child->stop();
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
};

HeadlessBrowser::HeadlessBrowser(std::filesystem::path program) : HeadlessBrowser(std::move(program), Timeouts{}) {}

HeadlessBrowser::HeadlessBrowser(std::filesystem::path program, Timeouts timeouts, Pages pages)
    : program_(std::move(program)), timeouts_(timeouts), pages_(pages) {}

HeadlessBrowser::~HeadlessBrowser() = default;

std::filesystem::path HeadlessBrowser::defaultProgram() {
    std::filesystem::path debian = "/usr/lib/chromium/chromium";
    return ::access(debian.c_str(), X_OK) == 0 ? debian : std::filesystem::path("chromium");
}

void HeadlessBrowser::start() {
    auto startedAt = PipeClock::now();
    auto failed = [startedAt](const std::exception& error, BrowserStartError::Reason reason) {
        auto waited = std::chrono::duration_cast<std::chrono::seconds>(PipeClock::now() - startedAt);
        return BrowserStartError(std::string("browser did not start: ") + error.what(), reason, waited);
    };
    try {
        startSteps(startedAt);
    } catch (const BrowserStartError&) {
        throw;
    } catch (const DevToolsTimeout& error) {
        throw failed(error, BrowserStartError::Reason::tooSlow);
    } catch (const std::exception& error) {
        throw failed(error, BrowserStartError::Reason::ended);
    }
}

void HeadlessBrowser::startSteps(PipeClock::time_point startedAt) {
    // Profiles of browsers whose process died with their run (a time-out, a killed quorvel) go first.
    TemporaryFolder::removeAbandoned();
    auto running = std::make_unique<Running>(TemporaryFolder::makeRunFolder("chromium-"));
    const auto& profile = running->profile.path();
    ChildProcess::Options options;
    options.program = program_;
    options.arguments = browserArguments(profile, pages_);
    // The browser keeps its settings and caches in the profile folder, not in the user's home.
    options.environment = {{"HOME", profile.string()},
                           {"XDG_CONFIG_HOME", (profile / "config").string()},
                           {"XDG_CACHE_HOME", (profile / "cache").string()}};
    options.output = ChildProcess::Stream::null;
    options.error = ChildProcess::Stream::null;
    options.controlPipes = true;
    try {
        running->child.emplace(options);
    } catch (const std::system_error& error) {
        if (error.code() != std::errc::no_such_file_or_directory && error.code() != std::errc::permission_denied) throw;
        throw BrowserStartError(std::string("browser program cannot run: ") + error.what(),
                                BrowserStartError::Reason::programMissing, {});
    }
    running->pipe.emplace(std::move(running->child->commands()), std::move(running->child->replies()));

    auto& pipe = *running->pipe;
    Running* state = running.get();
    // A step that runs out of time waits on while the browser has worked since the last look.
    pipe.setPatience([state, this, startedAt, worked = std::chrono::nanoseconds(0)]() mutable
                         -> std::optional<PipeClock::time_point> {
        auto now = PipeClock::now();
        auto working = state->child->processorTime();
        if (working <= worked || now - startedAt >= timeouts_.startAtMost) return std::nullopt;
        worked = working;
        return std::min(now + timeouts_.start, startedAt + timeouts_.startAtMost);
    });
    auto step = [this] { return PipeClock::now() + timeouts_.start; };
    pipe.setEventHandler([state, this](const json& event) {
        std::string method = event.value("method", "");
        const json& params = event.contains("params") ? event["params"] : json::object();
        if (method == "Fetch.requestPaused") {
            // Aborted rather than blocked: a page that tries to navigate away stays, where a blocked
            // navigation would put an error page in its place.
            state->pipe->send("Fetch.failRequest",
                              {{"requestId", params.value("requestId", "")}, {"errorReason", "Aborted"}},
                              PipeClock::now() + timeouts_.command, state->session);
        } else if (method == "Page.lifecycleEvent" && params.value("name", "") == "load") {
            state->loaded.insert(params.value("loaderId", ""));
        }
    });
    std::string target = pipe.call("Target.createTarget", {{"url", "about:blank"}}, step()).at("targetId");
    state->session =
        pipe.call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, step()).at("sessionId");
    pipe.call("Page.enable", json::object(), step(), state->session);
    pipe.call("Page.setLifecycleEventsEnabled", {{"enabled", true}}, step(), state->session);
    if (pages_ == Pages::selfContained) {
        pipe.call("Emulation.setScriptExecutionDisabled", {{"value", true}}, step(), state->session);
        pipe.call("Fetch.enable", {{"patterns", json::array({{{"urlPattern", "*"}}})}}, step(), state->session);
    }
    pipe.setPatience({});
    running_ = std::move(running);
}

template <typename Step>
auto HeadlessBrowser::withBrowser(bool starting, Step&& step) {
    try {
        if (!running_ && !starting) throw DevToolsError("no page is shown");
        if (!running_) start();
        return step(*running_);
    } catch (const DevToolsError&) {
        running_.reset();
        throw;
    } catch (const std::exception& error) {
        // A browser that cannot start, or a reply of the wrong shape.
        running_.reset();
        throw DevToolsError(error.what());
    }
}

std::string HeadlessBrowser::capture(std::string_view html, int width, int height) {
    load(html, width, height);
    return screenshot();
}

void HeadlessBrowser::load(std::string_view html, int width, int height) {
    // No base address: relative references in the page lead nowhere.
    navigate("data:text/html;charset=utf-8;base64," + Base64::encode(std::vector<uint8_t>(html.begin(), html.end())),
             width, height);
}

void HeadlessBrowser::open(const std::string& url, int width, int height) { navigate(url, width, height); }

void HeadlessBrowser::navigate(const std::string& url, int width, int height) {
    withBrowser(true, [&](Running& state) {
        auto& pipe = *state.pipe;
        if (width != state.width || height != state.height) {
            pipe.call("Emulation.setDeviceMetricsOverride",
                      {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}},
                      PipeClock::now() + timeouts_.command, state.session);
            state.width = width;
            state.height = height;
        }

        auto loadDeadline = PipeClock::now() + timeouts_.load;
        state.loaded.clear();
        json navigation = pipe.call("Page.navigate", {{"url", url}}, loadDeadline, state.session);
        if (auto error = navigation.value("errorText", ""); !error.empty())
            throw DevToolsError("page did not load: " + error);
        std::string loader = navigation.value("loaderId", "");
        pipe.waitUntil([&] { return state.loaded.contains(loader); }, loadDeadline);
    });
}

json HeadlessBrowser::command(std::string_view method, const json& params) {
    return withBrowser(false, [&](Running& state) {
        return state.pipe->call(method, params, PipeClock::now() + timeouts_.command, state.session);
    });
}

std::string HeadlessBrowser::screenshot() {
    return withBrowser(false, [&](Running& state) {
        json shot = state.pipe->call("Page.captureScreenshot",
                                     {{"format", "png"},
                                      {"optimizeForSpeed", true},
                                      {"clip",
                                       {{"x", 0}, {"y", 0}, {"width", state.width}, {"height", state.height}, {"scale", 1}}}},
                                     PipeClock::now() + timeouts_.capture, state.session);
        auto bytes = Base64::decode(shot.value("data", ""));
        if (!bytes || bytes->empty()) throw DevToolsError("browser sent no picture");
        return std::string(bytes->begin(), bytes->end());
    });
}

json HeadlessBrowser::evaluate(std::string_view expression) {
    return withBrowser(false, [&](Running& state) {
        json reply = state.pipe->call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}},
                                      PipeClock::now() + timeouts_.command, state.session);
        if (reply.contains("exceptionDetails"))
            throw DevToolsError("script failed: " + reply["exceptionDetails"].value("text", ""));
        return reply.at("result").value("value", json());
    });
}

}  // namespace velloran
