// quorvel in the desktop session's page, in headless Chromium: its status item in the menu bar, its
// menu filled as it opens, and a row chosen on the page reaching the application.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "Platform/ChildProcess.h"
#include "Platform/HeadlessBrowser.h"
#include "Tests/NotesSim/OpenPage.h"
#include "Tests/Support/DesktopSessionProcess.h"

using namespace velloran;
using nlohmann::json;

namespace {

// The middle of the first page element the selector finds, in page coordinates.
json centreOf(HeadlessBrowser& browser, const std::string& selector) {
    return browser.evaluate("(() => { const e = document.querySelector(" + json(selector).dump() +
                            "); if (!e) return null; const r = e.getBoundingClientRect();"
                            " return [r.left + r.width / 2, r.top + r.height / 2]; })()");
}

void pressAt(HeadlessBrowser& browser, const json& point) {
    for (const char* type : {"mousePressed", "mouseReleased"})
        browser.command("Input.dispatchMouseEvent", {{"type", type},
                                                     {"x", point[0]},
                                                     {"y", point[1]},
                                                     {"button", "left"},
                                                     {"buttons", 1},
                                                     {"clickCount", 1}});
}

}  // namespace

TEST(QuorvelOnThePage, TheStatusMenuOpensOnThePageAndItsRowsReachTheApplication) {
    DesktopSessionProcess desktop("标题");
    OpenPage page(desktop);
    auto& browser = page.browser();

    ChildProcess quorvel({.program = std::string(VELLORAN_BINARY_DIR) + "/App/quorvel",
                          .environment = {{"HOME", desktop.home().string()},
                                          {"NOTES_SIM_SESSION", desktop.socket().string()},
                                          {"VELLORAN_NO_INDEX", "1"}}});

    ASSERT_TRUE(page.holds("document.querySelector('#statusitems .sitem') !== null"));

    pressAt(browser, centreOf(browser, "#statusitems .sitem"));
    ASSERT_TRUE(page.holds("[...document.querySelectorAll('#statusitems .row')].some(r => r.textContent.includes('只读模式'))"));
    pressAt(browser, browser.evaluate("(() => { const r = [...document.querySelectorAll('#statusitems .row')]"
                                      ".find(r => r.textContent.includes('只读模式')).getBoundingClientRect();"
                                      " return [r.left + 20, r.top + r.height / 2]; })()"));
    EXPECT_TRUE(page.holds("document.querySelector('#statusitems .row') === null"));

    // The application turned read-only mode on: its row shows the check mark the next time the menu opens.
    pressAt(browser, centreOf(browser, "#statusitems .sitem"));
    EXPECT_TRUE(page.holds("[...document.querySelectorAll('#statusitems .row')].some(r => r.textContent === '✓只读模式')"));

    quorvel.terminate();
    auto quorvelExit = quorvel.wait(std::chrono::seconds(30));
    ASSERT_TRUE(quorvelExit);
    EXPECT_TRUE(quorvelExit->succeeded());
    page.close();
}
