// The page of `notes-sim desktop` in headless Chromium, driven by the browser's own input events as a
// user's keyboard, input method and mouse would drive it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "NoteKitCore/Store/StoreReader.h"
#include "Platform/HeadlessBrowser.h"
#include "Tests/Support/DesktopSessionProcess.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/ScopedEnv.h"

using namespace velloran;
using nlohmann::json;

namespace {

// A key that types its text, pressed and released.
void typeKey(HeadlessBrowser& browser, const std::string& key, const std::string& code, int virtualKey) {
    browser.command("Input.dispatchKeyEvent",
                    {{"type", "keyDown"}, {"key", key}, {"code", code}, {"text", key}, {"windowsVirtualKeyCode", virtualKey}});
    browser.command("Input.dispatchKeyEvent", {{"type", "keyUp"}, {"key", key}, {"code", code}, {"windowsVirtualKeyCode", virtualKey}});
}

void clickAt(HeadlessBrowser& browser, double x, double y) {
    for (const char* type : {"mousePressed", "mouseReleased"})
        browser.command("Input.dispatchMouseEvent",
                        {{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"buttons", 1}, {"clickCount", 1}});
}

}  // namespace

TEST(PageInBrowser, ClicksKeysAndTheInputMethodInThePageEditTheNoteAsNotesStoresIt) {
    DesktopSessionProcess desktop("标题");
    ScopedEnv tmpdir("TMPDIR", desktop.home().string());  // the browser's profile
    ASSERT_EQ(desktop.nextLine(), desktop.socket().string());
    std::string address = desktop.nextLine();
    ASSERT_TRUE(address.starts_with("http://127.0.0.1:")) << address;

    HeadlessBrowser browser(HeadlessBrowser::defaultProgram(), {}, HeadlessBrowser::Pages::loopbackApplication);
    browser.open(address, 1280, 800);
    auto pageHolds = [&](const std::string& expression) {
        return eventually([&] { return browser.evaluate(expression) == json(true); });
    };
    ASSERT_TRUE(pageHolds("document.body.dataset.ready === 'yes'"));

    // The body's lines start at (400, 120), 18 high, a CJK character two 8-wide cells: between 标 and
    // 题, then at the start of the empty second line.
    clickAt(browser, 416, 129);
    EXPECT_TRUE(pageHolds("JSON.stringify(scene.note.selection) === '[1,0]'"));
    clickAt(browser, 600, 147);
    EXPECT_TRUE(pageHolds("JSON.stringify(scene.note.selection) === '[3,0]'"));

    browser.command("Input.imeSetComposition", {{"text", "zhou"}, {"selectionStart", 4}, {"selectionEnd", 4}});
    EXPECT_TRUE(pageHolds("scene.note.text === '标题\\nzhou' && JSON.stringify(scene.note.marked) === '[3,4]'"));
    browser.command("Input.insertText", {{"text", "周报"}});
    EXPECT_TRUE(pageHolds("scene.note.text === '标题\\n周报' && scene.note.marked === null"));
    typeKey(browser, " ", "Space", 32);
    typeKey(browser, "a", "KeyA", 65);
    typeKey(browser, "b", "KeyB", 66);
    typeKey(browser, "x", "KeyX", 88);
    browser.command("Input.dispatchKeyEvent",
                    {{"type", "rawKeyDown"}, {"key", "Backspace"}, {"code", "Backspace"}, {"windowsVirtualKeyCode", 8}});
    typeKey(browser, "c", "KeyC", 67);
    EXPECT_TRUE(pageHolds("scene.note.text === '标题\\n周报 abc'"));

    // The browser's paste goes through the session's general pasteboard and Notes' paste.
    browser.evaluate("const data = new DataTransfer(); data.setData('text/plain', ' 贴');"
                     "$('input').dispatchEvent(new ClipboardEvent('paste', {clipboardData: data, cancelable: true})); true");
    EXPECT_TRUE(pageHolds("scene.note.text === '标题\\n周报 abc 贴' && scene.session.pasteboard.text === ' 贴'"));

    StoreReader store(desktop.database());
    EXPECT_TRUE(eventually([&] { return store.editorDocumentState(desktop.noteUUID()).text() == "标题\n周报 abc 贴"; }));

    desktop.process().terminate();
    auto exit = desktop.process().wait(std::chrono::seconds(30));
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->succeeded());
}
