// The page of `notes-sim desktop` in headless Chromium, driven by the browser's own input events as a
// user's keyboard, input method and mouse would drive it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "NoteKitCore/Store/StoreReader.h"
#include "NotesSim/HTMLImport.h"
#include "NotesSim/LibraryWriter.h"
#include "Platform/HeadlessBrowser.h"
#include "Platform/PNGImage.h"
#include "Platform/Unicode.h"
#include "Tests/NotesSim/OpenPage.h"
#include "Tests/Support/DesktopSessionProcess.h"
#include "Tests/Support/Eventually.h"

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

// A note holding every format Notes draws: a title, headings, lists at two indents, a checklist, a quote,
// a monospaced line, character styles and a link, Chinese body text, a picture, a table and a divider.
ParsedNote everyFormat() {
    struct Line {
        std::string text;
        ParsedRun look;
    };
    const Line lines[] = {
        {"周报 Weekly", {.styleType = StoredStyle::title}},
        {"本周进展 Progress", {.styleType = StoredStyle::heading}},
        {"Subheading", {.styleType = StoredStyle::subheading}},
        {"Bulleted item", {.styleType = StoredStyle::bullet}},
        {"Nested item", {.styleType = StoredStyle::bullet, .indent = 1}},
        {"Dashed item", {.styleType = StoredStyle::dashed}},
        {"First step", {.styleType = StoredStyle::numbered}},
        {"Second step", {.styleType = StoredStyle::numbered}},
        {"Open task", {.styleType = StoredStyle::checklist, .checklistDone = 0}},
        {"Done task", {.styleType = StoredStyle::checklist, .checklistDone = 1}},
        {"Quoted words", {.blockQuote = 1}},
        {"let total = 42;", {.styleType = StoredStyle::monospaced}},
    };
    ParsedNote body;
    auto add = [&](const std::string& text, ParsedRun look) {
        look.length = static_cast<int64_t>(Unicode::utf16Length(text));
        body.text += text;
        body.runs.push_back(std::move(look));
    };
    for (const auto& line : lines) add(line.text + "\n", line.look);
    add("bold", {.fontWeight = 1});
    add(" ", {});
    add("italic", {.fontWeight = 2});
    add(" ", {});
    add("underline", {.underlined = true});
    add(" ", {});
    add("strike", {.strikethrough = true});
    add(" ", {});
    add("link", {.link = "https://example.com/"});
    add("\n中文正文的字之间没有空隙。\n", {});
    add(LibraryWriter::attachmentCharacter, {.attachmentID = "PICTURE", .attachmentUTI = "public.png"});
    add("\n", {});
    add(LibraryWriter::attachmentCharacter, {.attachmentID = "TABLE", .attachmentUTI = HTMLImport::tableUTI});
    add("\n", {});
    add(LibraryWriter::attachmentCharacter, {.attachmentID = "DIVIDER", .attachmentUTI = HTMLImport::dividerUTI});
    add("\nend", {});
    return body;
}

std::string writeEveryFormat(const std::filesystem::path& database) {
    LibraryWriter library(database);
    auto account = library.addAccount("iCloud");
    auto folder = library.addFolder({.title = "Notes", .account = account});
    auto note = library.addNote({.title = "周报 Weekly", .folder = folder, .created = 1, .modified = 1, .body = everyFormat()});
    RGBAImage picture{240, 120, {}};
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            picture.pixels.insert(picture.pixels.end(), {static_cast<uint8_t>(x), static_cast<uint8_t>(2 * y), 200, 255});
    auto png = picture.encodePNG();
    library.addAttachment(note, {.identifier = "PICTURE",
                                 .typeUTI = "public.png",
                                 .media = MediaSpec{"PICTUREMEDIA", "picture.png", std::vector<uint8_t>(png.begin(), png.end())}});
    library.addAttachment(note, {.identifier = "TABLE", .typeUTI = HTMLImport::tableUTI, .tableCells = {{"项目", "负责人"}, {"索引", "小林"}}});
    library.addInlineAttachment(note, {.identifier = "DIVIDER", .typeUTI = HTMLImport::dividerUTI});
    return note.uuid;
}

// The families of the fonts the browser drew an element's text in.
std::vector<std::string> platformFonts(HeadlessBrowser& browser, const std::string& selector) {
    browser.command("DOM.enable", json::object());
    browser.command("CSS.enable", json::object());
    auto document = browser.command("DOM.getDocument", {{"depth", 0}});
    auto node = browser.command("DOM.querySelector", {{"nodeId", document["root"]["nodeId"]}, {"selector", selector}});
    std::vector<std::string> out;
    auto fonts = browser.command("CSS.getPlatformFontsForNode", {{"nodeId", node["nodeId"]}});
    for (const auto& font : fonts["fonts"]) out.push_back(font.value("familyName", ""));
    return out;
}

}  // namespace

TEST(PageInBrowser, ClicksKeysAndTheInputMethodInThePageEditTheNoteAsNotesStoresIt) {
    DesktopSessionProcess desktop("标题");
    OpenPage page(desktop);
    auto& browser = page.browser();
    ASSERT_TRUE(page.holds("document.body.dataset.ready === 'yes'"));

    // The body's lines start at (400, 120), 18 high, a CJK character two 8-wide cells: between 标 and
    // 题, then at the start of the empty second line.
    clickAt(browser, 416, 129);
    EXPECT_TRUE(page.holds("JSON.stringify(scene.note.selection) === '[1,0]'"));
    clickAt(browser, 600, 147);
    EXPECT_TRUE(page.holds("JSON.stringify(scene.note.selection) === '[3,0]'"));

    browser.command("Input.imeSetComposition", {{"text", "zhou"}, {"selectionStart", 4}, {"selectionEnd", 4}});
    EXPECT_TRUE(page.holds("scene.note.text === '标题\\nzhou' && JSON.stringify(scene.note.marked) === '[3,4]'"));
    browser.command("Input.insertText", {{"text", "周报"}});
    EXPECT_TRUE(page.holds("scene.note.text === '标题\\n周报' && scene.note.marked === null"));
    typeKey(browser, " ", "Space", 32);
    typeKey(browser, "a", "KeyA", 65);
    typeKey(browser, "b", "KeyB", 66);
    typeKey(browser, "x", "KeyX", 88);
    browser.command("Input.dispatchKeyEvent",
                    {{"type", "rawKeyDown"}, {"key", "Backspace"}, {"code", "Backspace"}, {"windowsVirtualKeyCode", 8}});
    typeKey(browser, "c", "KeyC", 67);
    EXPECT_TRUE(page.holds("scene.note.text === '标题\\n周报 abc'"));

    // The browser's paste goes through the session's general pasteboard and Notes' paste.
    browser.evaluate("const data = new DataTransfer(); data.setData('text/plain', ' 贴');"
                     "$('input').dispatchEvent(new ClipboardEvent('paste', {clipboardData: data, cancelable: true})); true");
    EXPECT_TRUE(page.holds("scene.note.text === '标题\\n周报 abc 贴' && scene.session.pasteboard.text === ' 贴'"));

    StoreReader store(desktop.database());
    EXPECT_TRUE(eventually([&] { return store.editorDocumentState(desktop.noteUUID()).text() == "标题\n周报 abc 贴"; }));

    page.close();
}

TEST(PageInBrowser, AddLinkOpensItsSheetWhoseAddressLinksTheSelectedText) {
    DesktopSessionProcess desktop("标题");
    OpenPage page(desktop);
    auto& browser = page.browser();
    ASSERT_TRUE(page.holds("document.body.dataset.ready === 'yes'"));

    // A drag over 标题 selects it; ⌘K (control on this keyboard) opens the sheet with the address field
    // focused and the selected text offered as the link's text.
    browser.command("Input.dispatchMouseEvent", {{"type", "mousePressed"}, {"x", 401}, {"y", 129}, {"button", "left"}, {"buttons", 1}, {"clickCount", 1}});
    browser.command("Input.dispatchMouseEvent", {{"type", "mouseMoved"}, {"x", 431}, {"y", 129}, {"button", "left"}, {"buttons", 1}});
    browser.command("Input.dispatchMouseEvent", {{"type", "mouseReleased"}, {"x", 431}, {"y", 129}, {"button", "left"}, {"buttons", 1}, {"clickCount", 1}});
    ASSERT_TRUE(page.holds("JSON.stringify(scene.note.selection) === '[0,2]'"));
    for (const char* type : {"rawKeyDown", "keyUp"})
        browser.command("Input.dispatchKeyEvent", {{"type", type}, {"key", "k"}, {"code", "KeyK"}, {"windowsVirtualKeyCode", 75}, {"modifiers", 2}});
    ASSERT_TRUE(page.holds("[...document.querySelectorAll('#linksheet .field')].map((field) => field.textContent).join('|') === '|标题'"
                           " && document.querySelector('#linksheet .field').classList.contains('focused')"));

    browser.command("Input.insertText", {{"text", "https://example.com/"}});
    EXPECT_TRUE(page.holds("document.querySelector('#linksheet .field.focused')?.textContent === 'https://example.com/'"));
    EXPECT_EQ(browser.evaluate("scene.note.text.includes('example')"), json(false)) << "the keys went to the sheet";
    auto ok = browser.evaluate("(() => { const box = document.querySelector('#linksheet .ok').getBoundingClientRect();"
                               " return [box.x + box.width / 2, box.y + box.height / 2]; })()");
    clickAt(browser, ok[0].get<double>(), ok[1].get<double>());
    EXPECT_TRUE(page.holds("document.querySelector('#linksheet') === null && document.querySelectorAll('#body span.g.link').length === 2"
                           " && scene.note.runs.some((run) => run.link === 'https://example.com/')"));
    page.close();
}

TEST(PageInBrowser, ANoteWithEveryFormatIsDrawnWhereTheSessionLaysItOutAndAClickOnABoxTicksIt) {
    DesktopSessionProcess desktop(writeEveryFormat);
    OpenPage page(desktop);
    auto& browser = page.browser();
    // The picture's bytes come after the scene.
    ASSERT_TRUE(page.holds("document.querySelector('#body img.image')?.naturalWidth === 240"));

    auto text = Unicode::toUTF16(everyFormat().text);
    auto at = [&](std::u16string_view part) { return std::to_string(text.find(part)); };
    auto glyph = [&](std::u16string_view part) { return "#body span.g[data-unit=\"" + at(part) + "\"]"; };
    auto look = [&](std::u16string_view part) {
        return browser.evaluate("(() => { const style = getComputedStyle(document.querySelector('" + glyph(part) +
                                "')); return [style.fontSize, style.fontWeight, style.fontStyle, style.textDecorationLine, "
                                "style.color]; })()");
    };
    auto drawn = [&](const std::string& selector) {
        return browser.evaluate("[...document.querySelectorAll('" + selector + "')].map((made) => made.textContent)");
    };
    EXPECT_EQ(drawn("#body .marker"), json({"\u2022", "\u2022", "\u2013", "1.", "2."}));
    EXPECT_EQ(drawn("#body .checkbox"), json({"", "\u2713"}));
    EXPECT_EQ(drawn("#body .table .cell"), json({"项目", "负责人", "索引", "小林"}));
    for (const char* one : {"#body .quote", "#body .code", "#body .divider"})
        EXPECT_EQ(browser.evaluate(std::string("document.querySelectorAll('") + one + "').length"), 1) << one;
    const std::string ink = "rgb(29, 29, 31)";
    EXPECT_EQ(look(u"周报"), json({"24px", "700", "normal", "none", ink}));
    EXPECT_EQ(look(u"本周"), json({"18px", "700", "normal", "none", ink}));
    EXPECT_EQ(look(u"Subheading"), json({"15px", "700", "normal", "none", ink}));
    EXPECT_EQ(look(u"Bulleted"), json({"13px", "400", "normal", "none", ink}));
    EXPECT_EQ(look(u"bold"), json({"13px", "700", "normal", "none", ink}));
    EXPECT_EQ(look(u"italic"), json({"13px", "400", "italic", "none", ink}));
    EXPECT_EQ(look(u"underline"), json({"13px", "400", "normal", "underline", ink}));
    EXPECT_EQ(look(u"strike"), json({"13px", "400", "normal", "line-through", ink}));
    EXPECT_EQ(look(u"link"), json({"13px", "400", "normal", "underline", "rgb(47, 111, 223)"}));

    // The browser draws with the faces the session measures, and Chinese characters follow each other
    // without gaps.
    EXPECT_EQ(platformFonts(browser, glyph(u"中文")), std::vector<std::string>{"Noto Sans CJK SC"});
    EXPECT_EQ(platformFonts(browser, glyph(u"Bulleted")), std::vector<std::string>{"Noto Sans CJK SC"});
    EXPECT_EQ(platformFonts(browser, glyph(u"let total")), std::vector<std::string>{"Noto Sans Mono CJK SC"});
    EXPECT_EQ(browser.evaluate("(() => { const at = (unit) => document.querySelector(`#body span.g[data-unit=\"${unit}\"]`)"
                               ".getBoundingClientRect().left; return at(" + at(u"文正") + ") - at(" + at(u"中文") + "); })()"),
              13);
    // A word set as the browser sets it on its own is as wide as the session laid it out.
    auto widths = browser.evaluate("(() => { const probe = document.createElement('span');"
                                   "probe.className = 'g'; probe.textContent = 'Subheading'; probe.style.cssText = document.querySelector('" + glyph(u"Subheading") +
                                   "').style.cssText; $('body').appendChild(probe);"
                                   "const width = probe.getBoundingClientRect().width; probe.remove();"
                                   "const units = scene.note.units; const start = " + at(u"Subheading") +
                                   "; return [width, units[start + 10][0] - units[start][0]]; })()");
    EXPECT_NEAR(widths[0].get<double>(), widths[1].get<double>(), 0.5) << widths;

    auto screenshot = std::filesystem::path(VELLORAN_BINARY_DIR) / "Tests" / "NotesSim" / "page-every-format.png";
    std::ofstream(screenshot, std::ios::binary) << browser.screenshot();
    std::cout << "the page with every format: " << screenshot.string() << std::endl;

    // A click on the open box ticks it in Notes, which saves it; a click on a character puts the caret there.
    auto centre = [&](const std::string& selector) {
        return browser.evaluate("(() => { const box = document.querySelector('" + selector +
                                "').getBoundingClientRect(); return [box.x + box.width / 2, box.y + box.height / 2]; })()");
    };
    auto box = centre("#body .checkbox:not(.done)");
    clickAt(browser, box[0].get<double>(), box[1].get<double>());
    EXPECT_TRUE(page.holds("document.querySelectorAll('#body .checkbox.done').length === 2"));
    StoreReader store(desktop.database());
    EXPECT_TRUE(eventually([&] {
        auto blocks = store.note(desktop.noteUUID()).blocks;
        for (const auto& block : blocks)
            if (const auto* checklist = block.as<ChecklistBlock>())
                return checklist->items.size() == 2 && checklist->items[0].done && checklist->items[1].done;
        return false;
    }));
    auto dashed = browser.evaluate("(() => { const box = document.querySelector('" + glyph(u"ashed") +
                                   "').getBoundingClientRect(); return [box.x + 1, box.y + box.height / 2]; })()");
    clickAt(browser, dashed[0].get<double>(), dashed[1].get<double>());
    EXPECT_TRUE(page.holds("JSON.stringify(scene.note.selection) === '[" + at(u"ashed") + ",0]'"));

    page.close();
}

TEST(PageInBrowser, QuorvelsWindowsStandByTheirLevelsAmongNotesAndItsStatusItemAndLinksLookAsOnTheDesktop) {
    DesktopSessionProcess desktop("标题");
    OpenPage page(desktop);
    auto& browser = page.browser();
    ASSERT_TRUE(page.holds("document.body.dataset.ready === 'yes'"));

    // A window of quorvel's over Notes' window, and a floating panel over both, listed first. What a
    // click at a point reaches is what is drawn there on top.
    auto owners = browser.evaluate(R"((() => {
      const [x, y] = scene.window;
      const height = scene.quorvel.screen[1];
      const at = (left, top, width, tall) => [left, height - top - tall, width, tall];
      const settings = { id: 1, kind: 'window', title: '设置', frame: at(x + 40, y + 60, 300, 200), closable: true, content: { kind: 'view' } };
      const panel = { id: 2, kind: 'panel', level: 3, canBecomeKey: true, frame: at(x + 240, y + 40, 200, 300), content: { kind: 'view' } };
      const owner = (left, top) => {
        const hit = document.elementFromPoint(left, top);
        return hit.closest('.qpanel') ? 'panel' : hit.closest('.qwindow') ? 'window' : hit.closest('#window, #body') ? 'notes' : 'none';
      };
      const found = {};
      for (const front of ['com.velloran.Velloran', 'com.apple.Notes']) {
        scene = Object.assign({}, scene, { frontmost: front,
          quorvel: Object.assign({}, scene.quorvel, { clients: [{ client: 9, scene: { windows: [panel, settings], statusItems: [] } }] }) });
        drawQuorvel();
        found[front] = [owner(x + 100, y + 150), owner(x + 300, y + 150)];
      }
      return found;
    })())");
    EXPECT_EQ(owners, json({{"com.velloran.Velloran", {"window", "panel"}}, {"com.apple.Notes", {"notes", "panel"}}}));

    // The status item's icon stays, its count beside it; a link in a text is drawn as one, whatever
    // colour the text around it has.
    EXPECT_EQ(browser.evaluate(R"((() => {
      scene = Object.assign({}, scene, { quorvel: Object.assign({}, scene.quorvel,
        { clients: [{ client: 9, scene: { windows: [], statusItems: [{ title: ' 2', description: 'Quorvel' }] } }] }) });
      drawStatusItems();
      return document.querySelector('#statusitems .sitem').textContent;
    })())"),
              "◆ 2");
    EXPECT_EQ(browser.evaluate(R"((() => {
      const made = element('div', 'qnode', $('quorvel'));
      fillText(made, { title: '看这里', runs: [{ range: [1, 2], link: 'https://a.example', foreground: '#1d1d1f' }] }, () => {});
      const link = made.querySelector('a');
      const style = getComputedStyle(link);
      const look = [link.textContent, style.color, style.textDecorationLine];
      made.remove();
      return look;
    })())"),
              json({"这里", "rgb(47, 111, 223)", "underline"}));

    // A field that wraps past its height shows the line its caret stands on.
    EXPECT_EQ(browser.evaluate(R"((() => {
      const [x, y] = scene.window;
      const height = scene.quorvel.screen[1];
      const text = '问'.repeat(70);
      const field = { kind: 'textField', title: '提问', styles: ['placeholder', 'wrapping'], focused: true, text,
                      selection: [text.length, 0], frame: [12, 12, 314, 44], font: { size: 13 } };
      const panel = { id: 3, kind: 'panel', level: 3, canBecomeKey: true, key: true,
                      frame: [x + 240, height - y - 40 - 120, 400, 120], content: { kind: 'view', children: [field] } };
      scene = Object.assign({}, scene, { quorvel: Object.assign({}, scene.quorvel,
        { clients: [{ client: 9, scene: { windows: [panel], statusItems: [] } }] }) });
      drawQuorvel();
      const box = document.querySelector('.qfield.wrapping .qbox');
      const shown = box.getBoundingClientRect();
      const caret = box.querySelector('.qcaret').getBoundingClientRect();
      return [box.scrollTop > 0, caret.top >= shown.top, caret.bottom <= shown.bottom];
    })())"),
              json({true, true, true}));

    // A click on the dock's other application, after the page has drawn many scenes, switches to it once.
    browser.evaluate("(() => { const sent = send; window.activations = 0; send = (method, args) => {"
                     " if (method === 'hands.activate') ++window.activations; return sent(method, args); };"
                     " for (let i = 0; i < 5; ++i) draw(); return true; })()");
    auto dock = browser.evaluate("(() => { const box = document.querySelector('[data-bundle=\"org.notes-sim.other\"]')"
                                 ".getBoundingClientRect(); return [box.x + box.width / 2, box.y + box.height / 2]; })()");
    clickAt(browser, dock[0].get<double>(), dock[1].get<double>());
    EXPECT_TRUE(page.holds("scene.frontmost === 'org.notes-sim.other'"));
    EXPECT_EQ(browser.evaluate("window.activations"), 1);

    page.close();
}

TEST(PageInBrowser, APageANewerOneTookOverKeepsItsNoticeAndSendsNothingMore) {
    DesktopSessionProcess desktop("标题");
    OpenPage page(desktop);
    auto& browser = page.browser();
    ASSERT_TRUE(page.holds("document.body.dataset.ready === 'yes'"));
    // What the page sends from now on; then newer pages open their streams, the last of which ends this one's.
    browser.evaluate("window.sent = []; const sending = fetch; fetch = (url, init) => {"
                     " if (String(url).startsWith('call')) sent.push(init.body); return sending(url, init); };"
                     " window.newer = [1, 2, 3, 4].map(() => new EventSource('events' + query)); true");
    const std::string notice = "'这个会话已在更新的页面中打开，本页不再更新。'";
    ASSERT_TRUE(page.holds("$('status').textContent === " + notice));

    clickAt(browser, 416, 129);
    typeKey(browser, "a", "KeyA", 65);
    browser.command("Input.dispatchKeyEvent",
                    {{"type", "rawKeyDown"}, {"key", "o"}, {"code", "KeyO"}, {"windowsVirtualKeyCode", 79}, {"modifiers", 2}});
    browser.evaluate("calls.then(() => { window.settled = true; }); true");
    ASSERT_TRUE(page.holds("window.settled === true"));
    EXPECT_EQ(browser.evaluate("sent"), json::array());
    EXPECT_EQ(browser.evaluate("$('status').textContent"), json("这个会话已在更新的页面中打开，本页不再更新。"));
    page.close();
}

// What the session did not take is said in the user's words, never by the name of the call that carried it.
TEST(PageInBrowser, WhatTheSessionDidNotTakeIsSaidInTheUsersWords) {
    DesktopSessionProcess desktop("标题");
    OpenPage page(desktop);
    ASSERT_TRUE(page.holds("document.body.dataset.ready === 'yes'"));
    page.browser().evaluate("send('hands.openNote', { uuid: 'GONE' }); true");
    EXPECT_TRUE(page.holds("$('status').textContent === '这条笔记打不开了：它可能已被删除，或备忘录库已换了一个。'"))
        << page.browser().evaluate("$('status').textContent");
    page.close();
}

TEST(PageInBrowser, ALongNoteScrollsUnderTheWheelWithinItsScrollAreaWhoseMarginsTakeClicksAndKeys) {
    // Sixty lines of seven units, 18 points high from y 120 down; the scroll area shows y 112 to 740.
    DesktopSessionProcess desktop([](const std::filesystem::path& database) {
        std::string text;
        for (int line = 0; line < 60; ++line) text += fmt::format("{}row {:02}", line ? "\n" : "", line);
        LibraryWriter library(database);
        auto account = library.addAccount("iCloud");
        auto folder = library.addFolder({.title = "Notes", .account = account});
        return library.addNote({.title = "row 00", .folder = folder, .created = 1, .modified = 1, .body = ParsedNote{text, {}}}).uuid;
    });
    OpenPage page(desktop);
    auto& browser = page.browser();
    ASSERT_TRUE(page.holds("document.body.dataset.ready === 'yes'"));
    // Whether a character's glyph shows at its own middle, as only within the scroll area (outside it
    // none is drawn).
    auto shows = [&](int64_t unit) {
        return browser.evaluate("(() => { const glyph = document.querySelector('#body span.g[data-unit=\"" + std::to_string(unit) +
                                "\"]'); if (!glyph) return false; const box = glyph.getBoundingClientRect();"
                                " return document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2) === glyph; })()");
    };
    EXPECT_EQ(shows(7 * 30), json(true));
    EXPECT_EQ(shows(7 * 36), json(false)) << "below the window's edge";

    // A click in the margin left of the text puts the caret at the line's start, and typing goes there.
    clickAt(browser, 390, 120 + 18 * 2 + 9);
    EXPECT_TRUE(page.holds("JSON.stringify(scene.note.selection) === '[14,0]' && document.activeElement === $('input')"));
    typeKey(browser, "z", "KeyZ", 90);
    EXPECT_TRUE(page.holds("scene.note.text.includes('\\nzrow 02\\n')"));

    // The wheel scrolls the body up by its points; a click at the end of a line that came into view puts
    // the caret there. The lines after the second start a unit later now.
    browser.command("Input.dispatchMouseEvent", {{"type", "mouseWheel"}, {"x", 600}, {"y", 400}, {"deltaX", 0}, {"deltaY", 300}});
    ASSERT_TRUE(page.holds("scene.note.body[1] === 120 - 300"));
    EXPECT_EQ(shows(7 * 40 + 1), json(true));
    EXPECT_EQ(shows(7 * 14 + 1), json(false)) << "over the window's title bar";
    clickAt(browser, 1000, 120 - 300 + 18 * 40 + 9);
    EXPECT_TRUE(page.holds("JSON.stringify(scene.note.selection) === '[" + std::to_string(7 * 40 + 1 + 6) + ",0]'"));
    page.close();
}

// A note of thousands of lines: the page draws the lines its scroll area shows, whatever the note's
// length, and a caret scrolled out of view keeps the page's input, and so the page, to the screen. The
// session's drawer stands beside the screen, off Notes' window.
TEST(PageInBrowser, ALongNoteDrawsWhatItsScrollAreaShowsAndThePageKeepsItsSize) {
    constexpr int lineCount = 5000;
    DesktopSessionProcess desktop([](const std::filesystem::path& database) {
        std::string text;
        for (int line = 0; line < lineCount; ++line) text += fmt::format("{}row {:04}", line ? "\n" : "", line);
        LibraryWriter library(database);
        auto account = library.addAccount("iCloud");
        auto folder = library.addFolder({.title = "Notes", .account = account});
        return library.addNote({.title = "row 0000", .folder = folder, .created = 1, .modified = 1, .body = ParsedNote{text, {}}}).uuid;
    });
    OpenPage page(desktop);
    auto& browser = page.browser();
    ASSERT_TRUE(page.holds("document.body.dataset.ready === 'yes'"));
    // On a page too narrow for both, the drawer folds at the page's right edge instead.
    EXPECT_EQ(browser.evaluate("$('drawer').classList.contains('folded') || "
                               "$('drawer').getBoundingClientRect().left >= $('window').getBoundingClientRect().right"),
              json(true));
    // 628 points of 18-point lines of eight glyphs: 36 lines at most show in part.
    const std::string drawn = "document.querySelectorAll('#body span.g').length";
    EXPECT_LE(browser.evaluate(drawn).get<int>(), 36 * 8);
    const std::string pageHeight = "document.documentElement.scrollHeight";
    auto height = browser.evaluate(pageHeight).get<double>();

    // The caret at the note's end, far below what shows; then the wheel down to it.
    const int end = lineCount * 9 - 1;
    browser.evaluate(fmt::format("send('hands.select', {{ range: {{ range: [{}, 0] }} }}); true", end));
    ASSERT_TRUE(page.holds(fmt::format("JSON.stringify(scene.note.selection) === '[{},0]'", end)));
    EXPECT_EQ(browser.evaluate(pageHeight).get<double>(), height) << "the input followed the caret out of the screen";
    EXPECT_EQ(browser.evaluate("window.scrollY").get<double>(), 0);
    browser.command("Input.dispatchMouseEvent", {{"type", "mouseWheel"}, {"x", 600}, {"y", 400}, {"deltaX", 0}, {"deltaY", 200000}});
    EXPECT_TRUE(page.holds("document.querySelector('#body span.g[data-unit=\"" + std::to_string(end - 1) + "\"]') !== null"));
    EXPECT_LE(browser.evaluate(drawn).get<int>(), 36 * 8);
    page.close();
}
