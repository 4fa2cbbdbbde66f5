#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "Platform/DevToolsPipe.h"
#include "Platform/HeadlessBrowser.h"
#include "Platform/PNGImage.h"
#include "Platform/TemporaryFolder.h"
#include "Tests/Support/AbandonedRunFolder.h"
#include "Tests/Support/ReadBack.h"
#include "Tests/Support/TestHTTPServer.h"
#include "Tests/Support/ScopedEnv.h"
#include "Tests/Support/ScratchFolder.h"
#include "Tests/Support/StandInBrowser.h"

using namespace velloran;
using namespace std::chrono_literals;

namespace {

// The browser's profile folders live in the temporary folder; the test gives it one of its own.
struct BrowserScratch {
    ScratchFolder folder{"browser"};
    ScopedEnv tmpdir{"TMPDIR", folder.path().string()};

    bool profileLeft() const {
        for (const auto& entry : std::filesystem::directory_iterator(TemporaryFolder::path()))
            if (entry.path().filename().string().starts_with("chromium-")) return true;
        return false;
    }
    bool standInRuns() const {
        auto pid = readBack(folder.path() / "pid");
        return pid && ::kill(std::stoi(*pid), 0) == 0;
    }
};

std::string failureOf(HeadlessBrowser& browser) {
    try {
        browser.capture("<p>x</p>", 100, 100);
    } catch (const DevToolsError& error) {
        return error.what();
    }
    return "no failure";
}

}  // namespace

TEST(HeadlessBrowser, EveryWaitEndsAtItsTimeOutAndLeavesNoBrowserBehind) {
    struct Case {
        StandInBrowser browser;
        std::string failure;
    };
    for (const auto& [kind, failure] : {Case{StandInBrowser::neverLoads, "browser did not answer in time"},
                                        Case{StandInBrowser::silent, "browser did not start: browser did not answer in time"},
                                        Case{StandInBrowser::exitsAtOnce, "browser did not start: browser closed its pipe"}}) {
        BrowserScratch scratch;
        // Time-outs long enough for a closed pipe to show first, short where a wait must run out.
        HeadlessBrowser::Timeouts timeouts{
            .start = kind == StandInBrowser::silent ? 200ms : 60s, .load = 200ms, .capture = 60s, .command = 60s};
        HeadlessBrowser browser(writeStandInBrowser(scratch.folder.path(), kind), timeouts);
        EXPECT_EQ(failureOf(browser), failure) << static_cast<int>(kind);
        EXPECT_FALSE(scratch.standInRuns()) << static_cast<int>(kind);
        EXPECT_FALSE(scratch.profileLeft()) << static_cast<int>(kind);
    }
}

// A browser that works at starting for longer than a step's time-out, as one does on a loaded machine,
// is waited for, up to the bound of the whole start; one that does nothing is not (above).
TEST(HeadlessBrowser, ABrowserBusyStartingIsWaitedForUpToTheWholeStartsBound) {
    BrowserScratch scratch;
    auto program = writeStandInBrowser(scratch.folder.path(), StandInBrowser::busyStarting, "aGk=");
    HeadlessBrowser patient(program, {.start = 500ms, .load = 60s, .capture = 60s, .command = 60s});
    EXPECT_EQ(patient.capture("<p>x</p>", 10, 10), "hi");

    HeadlessBrowser bounded(program, {.start = 500ms, .load = 60s, .capture = 60s, .command = 60s, .startAtMost = 1s});
    try {
        bounded.capture("<p>x</p>", 10, 10);
        ADD_FAILURE() << "started past the bound";
    } catch (const BrowserStartError& error) {
        EXPECT_EQ(error.reason, BrowserStartError::Reason::tooSlow);
        EXPECT_GE(error.waited, 1s);
    }
    EXPECT_FALSE(scratch.standInRuns());
}

// A browser that outlived its profile's removal, or a run killed with its browser, leaves a profile
// nobody holds; the next browser to start takes it away, while a browser still running keeps its own.
TEST(HeadlessBrowser, ProfilesLeftByEndedRunsGoWhenTheNextBrowserStarts) {
    BrowserScratch scratch;
    auto program = writeStandInBrowser(scratch.folder.path(), StandInBrowser::loads, "aGk=");
    auto profiles = [] {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(TemporaryFolder::path()))
            if (entry.path().filename().string().starts_with("chromium-")) found.push_back(entry.path());
        return found;
    };
    auto leave = [] {
        auto left = abandonedRunFolder(TemporaryFolder::path(), "chromium-");
        std::filesystem::create_directories(left / "Default");
        return left;
    };

    auto left = leave();
    HeadlessBrowser running(program);
    EXPECT_EQ(running.capture("<p>x</p>", 10, 10), "hi");
    EXPECT_FALSE(std::filesystem::exists(left));
    auto kept = profiles();
    ASSERT_EQ(kept.size(), 1u);

    auto leftAgain = leave();
    HeadlessBrowser next(program);
    EXPECT_EQ(next.capture("<p>y</p>", 10, 10), "hi");
    EXPECT_FALSE(std::filesystem::exists(leftAgain));
    EXPECT_TRUE(std::filesystem::exists(kept.front()));
    EXPECT_EQ(profiles().size(), 2u);
}

TEST(HeadlessBrowser, AMissingProgramFailsLikeAnyOtherBrowserFailure) {
    BrowserScratch scratch;
    HeadlessBrowser browser(scratch.folder.path() / "no-such-browser");
    EXPECT_NE(failureOf(browser), "no failure");
    EXPECT_FALSE(scratch.profileLeft());
}

TEST(HeadlessBrowser, APageShowsOnlyWhatItsOwnTextHolds) {
    // Every way a page could reach out: a stylesheet, an import, a font, pictures, a frame, a refresh, a
    // script. The server must see none of them, and the script must not run.
    test::TestHTTPServer server([](test::TestHTTPServer::Exchange& exchange) {
        exchange.reply(200, "body { background: #ff0000 !important; }", "text/css");
    });
    std::string page =
        "<!doctype html><html><head><meta charset=\"utf-8\">"
        "<meta http-equiv=\"refresh\" content=\"0;url=" + server.url("/refresh") + "\">"
        "<link rel=\"stylesheet\" href=\"" + server.url("/style.css") + "\">"
        "<style>@import url(\"" + server.url("/import.css") + "\");"
        "@font-face { font-family: F; src: url(\"" + server.url("/font.woff") + "\"); }"
        "html, body { margin: 0; background: #00ff00; font-family: F; }"
        ".mark { position: absolute; left: 10px; top: 20px; width: 30px; height: 40px; background: #3366cc; }"
        "</style></head><body><div class=\"mark\"></div>"
        "<img src=\"" + server.url("/picture.png") + "\"><img src=\"relative.png\">"
        "<iframe src=\"" + server.url("/frame") + "\"></iframe>"
        "<script>document.body.style.background = '#0000ff';</script></body></html>";
    BrowserScratch scratch;
    {
        HeadlessBrowser browser;
        auto picture = RGBAImage::decodePNG(browser.capture(page, 320, 200));
        EXPECT_EQ(picture.width, 320);
        EXPECT_EQ(picture.height, 200);
        EXPECT_EQ(picture.pixel(25, 40), 0x3366ccffu);   // inside the mark
        EXPECT_EQ(picture.pixel(300, 190), 0x00ff00ffu);  // the page's own background, untouched
        // A script of the caller's runs in the page as laid out, while the page's own did not.
        EXPECT_EQ(browser.evaluate("[document.querySelector('.mark').getBoundingClientRect().left, "
                                   "document.body.style.background]"),
                  nlohmann::json::array({10, ""}));
        // The same browser takes the next page, at another size.
        auto second = RGBAImage::decodePNG(browser.capture("<body style=\"margin:0;background:#123456\">", 50, 70));
        EXPECT_EQ(second.width, 50);
        EXPECT_EQ(second.height, 70);
        EXPECT_EQ(second.pixel(49, 69), 0x123456ffu);
        EXPECT_THROW(browser.evaluate("no.such.thing"), DevToolsError);
    }
    EXPECT_TRUE(server.requests().empty()) << server.requests().front().target;
    EXPECT_FALSE(scratch.profileLeft());
}
