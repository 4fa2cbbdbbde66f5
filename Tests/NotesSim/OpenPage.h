#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "Platform/HeadlessBrowser.h"
#include "Tests/Support/DesktopSessionProcess.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/ScopedEnv.h"

namespace velloran {

// The session's page in headless Chromium, as a user opens it from the address `notes-sim desktop`
// prints.
class OpenPage {
public:
    explicit OpenPage(DesktopSessionProcess& desktop) : desktop_(desktop), tmpdir_("TMPDIR", desktop.home().string()) {
        EXPECT_EQ(desktop.nextLine(), desktop.socket().string());
        std::string address = desktop.nextLine();
        EXPECT_TRUE(address.starts_with("http://127.0.0.1:")) << address;
        browser_.open(address, 1280, 800);
    }

    HeadlessBrowser& browser() { return browser_; }
    // Whether the expression comes to be true on the page.
    bool holds(const std::string& expression) {
        return eventually([&] { return browser_.evaluate(expression) == nlohmann::json(true); });
    }
    // The session ends as asked, with success.
    void close() {
        desktop_.process().terminate();
        auto exit = desktop_.process().wait(std::chrono::seconds(30));
        ASSERT_TRUE(exit);
        EXPECT_TRUE(exit->succeeded());
    }

private:
    DesktopSessionProcess& desktop_;
    ScopedEnv tmpdir_;  // the browser's profile
    HeadlessBrowser browser_{HeadlessBrowser::defaultProgram(), {}, HeadlessBrowser::Pages::loopbackApplication};
};

}  // namespace velloran
