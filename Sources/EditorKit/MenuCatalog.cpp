/*
 * Runs Notes' editing commands by pressing their menu items through accessibility, with the
 * command's key as the fallback. A fixed table gives the titles, character and modifiers an item
 * must show; a press looks the command up there, tries the element remembered from an earlier
 * press, then walks the menu, and sends the key only when no item is found. Found elements are
 * remembered per command and matched again before reuse. Paste commands need a loan on the right
 * pasteboard, checked before any menu is read and again just before the press or key.
 */
#include "EditorKit/MenuCatalog.h"

#include <algorithm>

#include "EditorKit/ClipboardLoan.h"
#include "EditorKit/EditorActions.h"
#include "EditorKit/EditorEnvironment.h"
#include "EditorLogic/ParagraphStyleName.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/Desktop/EventPosting.h"
#include "Platform/Desktop/USKeyboard.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

// An item's modifiers are compared whole with what the menu reports, but only the first two bits
// become event flags. An item with menuWithoutCommand must therefore have no key: keyEventFlags
// would send it with Command.
constexpr int menuShiftBit = 1;
constexpr int menuOptionBit = 2;
constexpr int menuWithoutCommand = 8;
// Levels 0 to 7 below a top-level menu: enough for Notes' submenus, and a bound on a walk that
// costs a request per element.
constexpr int menuSearchDepth = 7;

using Menu = MenuCatalog::Menu;

VelloranError pasteNeedsLoan() { return VelloranError::invalidArgument("粘贴命令需要完整保存剪贴板。"); }
VelloranError menuCommandNotPerformed() { return VelloranError::writeFailed("备忘录格式命令没有执行。"); }

// A failed read and a value that is not text both come back empty, so a caller cannot tell them
// from an empty title.
std::string menuText(Accessibility& accessibility, const AXElement& element, std::string_view name) {
    auto value = accessibility.attribute(element, name);
    const auto* text = value.ok() ? value.value().text() : nullptr;
    return text ? *text : std::string();
}

// All or nothing: one child that is not an element empties the whole list, and a failed read does
// too. The walk then treats the element as a leaf and goes on with its siblings.
std::vector<AXElement> menuChildren(Accessibility& accessibility, const AXElement& element) {
    std::vector<AXElement> out;
    auto value = accessibility.attribute(element, "AXChildren");
    const auto* array = value.ok() ? value.value().as<SessionArray>() : nullptr;
    if (!array) return out;
    for (const auto& child : *array) {
        const auto* childElement = child.as<AXElement>();
        if (!childElement) return {};
        out.push_back(*childElement);
    }
    return out;
}

// In a Chinese and in an English Notes.
std::pair<std::string_view, std::string_view> topLevelTitles(Menu menu) {
    switch (menu) {
        case Menu::edit: return {"编辑", "Edit"};
        case Menu::format: return {"格式", "Format"};
    }
    return {"格式", "Format"};
}

// The top-level menu bar item of the menu; none in a Notes whose menus carry a third language's titles.
std::optional<AXElement> topLevelMenuItem(Accessibility& accessibility, int32_t pid, Menu menu) {
    // An unreadable menu bar throws and ends the press, whereas a bar without a known title
    // returns none, which still lets the key stand in.
    auto bar = accessibility.attribute(AXElement::application(pid), "AXMenuBar");
    const auto* barElement = bar.ok() ? bar.value().as<AXElement>() : nullptr;
    if (!barElement) throw VelloranError::readFailed("无法读取备忘录菜单。");
    for (const auto& child : menuChildren(accessibility, *barElement)) {
        auto title = menuText(accessibility, child, "AXTitle");
        auto [chinese, english] = topLevelTitles(menu);
        if (title == chinese || title == english) return child;
    }
    return std::nullopt;
}

// The event flags of a key equivalent's modifiers: always Command.
uint64_t keyEventFlags(int modifiers) {
    return EventFlags::command | ((modifiers & menuShiftBit) ? EventFlags::shift : 0) |
           ((modifiers & menuOptionBit) ? EventFlags::option : 0);
}

// The key that types the command character; none for a command without one.
std::optional<uint16_t> typingKey(std::string_view character) {
    // Counts bytes, so an empty character or one beyond ASCII has no key.
    if (character.size() != 1) return std::nullopt;
    auto key = USKeyboard::keyFor(static_cast<char16_t>(character.front()));
    return key ? std::optional<uint16_t>(key->keyCode) : std::nullopt;
}

MenuCatalog::Item catalogRow(std::string character, int modifiers, std::vector<std::string> titles,
                             Menu menu = Menu::format, std::optional<PasteboardName> pasteboard = std::nullopt) {
    // Worked out before the character is moved into the item.
    auto key = typingKey(character);
    return {std::move(character), modifiers, std::move(titles), key, menu, pasteboard};
}

// A command its menu item alone runs.
MenuCatalog::Item withoutKey(MenuCatalog::Item item) {
    item.key.reset();
    return item;
}

}  // namespace

// Characters are stored in upper case, as matches compares them after uppercasing the menu's own.
// The pasteboard marks a command as a paste and names the board its loan must be on.
const std::map<std::string, MenuCatalog::Item, std::less<>>& MenuCatalog::items() {
    using enum PasteboardName;
    static const std::map<std::string, Item, std::less<>> table{
        {"title", catalogRow("T", menuShiftBit, {"标题", "Title"})},
        {"heading", catalogRow("H", menuShiftBit, {"小标题", "Heading"})},
        {"subheading", catalogRow("J", menuShiftBit, {"副标题", "Subheading"})},
        {"body", catalogRow("B", menuShiftBit, {"正文", "Body"})},
        {"mono", catalogRow("M", menuShiftBit, {ParagraphStyleName::monospaced.begin(), ParagraphStyleName::monospaced.end()})},
        {"bullet", catalogRow("7", menuShiftBit, {"项目符号列表", "Bulleted List"})},
        {"dash", catalogRow("8", menuShiftBit, {"短划线列表", "Dashed List"})},
        {"number", catalogRow("9", menuShiftBit, {"编号列表", "Numbered List"})},
        {"checklist", catalogRow("L", menuShiftBit, {"核对清单", "Checklist"})},
        // Notes names the item after what it will do, so both titles toggle the same command.
        {"check", catalogRow("U", menuShiftBit, {"标记为已勾选", "标记为未勾选", "Mark as Checked", "Mark as Unchecked"})},
        // No key code stands in for its "]": menu only.
        {"indent", withoutKey(catalogRow("]", 0, {"增大", "Increase"}))},
        {"quote", catalogRow("'", 0, {"块引用", "Block Quote"})},
        {"table", catalogRow("T", menuOptionBit, {"表格", "Table"})},
        {"divider", catalogRow("L", 0, {"插入分隔线", "Insert Divider Line"}, Menu::edit)},
        {"bold", catalogRow("B", 0, {"粗体", "Bold"})},
        {"italic", catalogRow("I", 0, {"斜体", "Italic"})},
        {"underline", catalogRow("U", 0, {"下划线", "Underline"})},
        {"strike", catalogRow("", menuWithoutCommand, {"删除线", "Strikethrough"})},
        {"link", catalogRow("K", 0, {"添加链接\u2026", "Add Link\u2026"}, Menu::edit)},
        {"paste", catalogRow("V", 0, {"粘贴", "Paste"}, Menu::edit, general)},
        {"paste-match", catalogRow("V", menuShiftBit | menuOptionBit, {"粘贴并匹配样式", "Paste and Match Style"}, Menu::edit, general)},
        {"copy-style", catalogRow("C", menuOptionBit, {"拷贝样式", "Copy Style"})},
        {"paste-style", catalogRow("V", menuOptionBit, {"粘贴样式", "Paste Style"}, Menu::format, font)},
        {"native-markdown", catalogRow("", menuWithoutCommand, {"粘贴为Markdown", "Paste as Markdown"}, Menu::edit, general)},
    };
    return table;
}

bool MenuCatalog::isPasteCommand(std::string_view command) {
    auto found = items().find(command);
    return found != items().end() && found->second.pasteboard.has_value();
}

bool MenuCatalog::matches(Accessibility& accessibility, const AXElement& element, const Item& item) {
    // One request for the four attributes: a walk of the menus asks every element it passes.
    auto read = accessibility.attributes(element, {"AXTitle", "AXMenuItemCmdChar", "AXMenuItemCmdModifiers", "AXEnabled"});
    auto text = [](const AXResult<SessionValue>& value) {
        const auto* string = value.ok() ? value.value().text() : nullptr;
        return string ? *string : std::string();
    };
    // A title alone is not enough, nor is a key: title, character and modifiers must all agree. An
    // empty character in the table matches an item that reports none, as for "strike".
    if (std::find(item.titles.begin(), item.titles.end(), text(read[0])) == item.titles.end()) return false;
    if (Unicode::uppercased(text(read[1])) != item.character) return false;
    const auto& modifiers = read[2];
    // Exact, not a test of bits: "paste" wants 0 and "paste-match" wants 3, though both have the
    // character V.
    if (!modifiers.ok() || modifiers.value().integer() != item.modifiers) return false;
    // A disabled item would take the press and do nothing.
    const auto& enabled = read[3];
    if (!enabled.ok()) return false;
    // The enabled state may come as a boolean or as a number; a value that is neither counts as
    // disabled.
    if (auto flag = enabled.value().boolean()) return *flag;
    auto number = enabled.value().number();
    return number && *number != 0;
}

// Depth first, the element before its children, and the first match wins. The top-level item is
// depth 0; an element at depth 7 is still matched, one at depth 8 is not read.
std::optional<AXElement> MenuCatalog::find(Accessibility& accessibility, const AXElement& element, int depth, const Item& item) {
    if (depth > menuSearchDepth) return std::nullopt;
    if (matches(accessibility, element, item)) return element;
    for (const auto& child : menuChildren(accessibility, element))
        if (auto found = find(accessibility, child, depth + 1, item)) return found;
    return std::nullopt;
}

MenuCatalog::MenuCatalog(EditorActions& actions, EditorEnvironment& environment)
    : actions_(actions), cachedItems_(environment.cachedMenuItems()) {}

void MenuCatalog::press(std::string_view command, const EditorSnapshot& snapshot, const ClipboardLoan* loan) {
    auto found = items().find(command);
    if (found == items().end()) throw VelloranError::invalidArgument("未知编辑命令。");
    pressItem(found->first, found->second, snapshot, loan);
}

void MenuCatalog::pressKey(std::string_view command, const EditorSnapshot& snapshot) {
    // A key would paste whatever the user has on the pasteboard.
    if (isPasteCommand(command)) throw pasteNeedsLoan();
    auto found = items().find(command);
    // Commands without a key, such as "indent" and "strike", go through their menu item instead,
    // and an unknown command throws in press.
    if (found != items().end() && found->second.key) return sendKey(found->second, snapshot);
    press(command, snapshot);
}

void MenuCatalog::pressItem(const std::string& command, const Item& item, const EditorSnapshot& snapshot,
                            const ClipboardLoan* loan) {
    requirePasteLoan(item, loan);
    Accessibility& accessibility = *snapshot.accessibility;
    if (auto cached = cachedItems_.find(command); cached != cachedItems_.end()) {
        // The process is compared first, so an element of an earlier Notes is not asked for its
        // attributes.
        if (cached->second.pid == snapshot.pid && matches(accessibility, cached->second.element, item)) {
            AXElement element = cached->second.element;
            // Checked after the match, whose requests take time in which the note or the clipboard
            // can change; nothing but the edit notice comes between this and the press.
            requireUnchanged(snapshot, loan);
            actions_.sendingEdit();
            if (accessibility.performAction(element, "AXPress") != AXError::success) {
                // The call ends here without trying the key. With the entry gone, the next press
                // walks the menu again.
                cachedItems_.erase(command);
                throw menuCommandNotPerformed();
            }
            return;
        }
        cachedItems_.erase(cached);
    }
    auto top = topLevelMenuItem(accessibility, snapshot.pid, item.menu);
    if (auto element = top ? find(accessibility, *top, 0, item) : std::nullopt) {
        cachedItems_.insert_or_assign(command, CachedMenuItem{snapshot.pid, *element});
        requireUnchanged(snapshot, loan);
        actions_.sendingEdit();
        if (accessibility.performAction(*element, "AXPress") != AXError::success) throw menuCommandNotPerformed();
        return;
    }
    // A menu of unknown titles hides its items as much as a missing item does: the key stands in.
    if (!item.key) throw VelloranError::readFailed(top ? "当前系统没有可用的编辑命令。" : "无法定位备忘录编辑菜单。");
    // sendKey is not given the loan, so ownership is confirmed here, as the last step before the
    // key goes.
    if (loan) loan->requireOwned();
    sendKey(item, snapshot);
}

void MenuCatalog::requirePasteLoan(const Item& item, const ClipboardLoan* loan) {
    if (!item.pasteboard) return;
    // The board must match too: "paste-style" needs a loan on the font pasteboard, and one on the
    // general pasteboard is refused.
    if (!loan || loan->board() != *item.pasteboard) throw pasteNeedsLoan();
    loan->requireOwned();
}

void MenuCatalog::requireUnchanged(const EditorSnapshot& snapshot, const ClipboardLoan* loan) {
    actions_.notesAX().checked(snapshot, true);
    if (loan) loan->requireOwned();
}

// The item must have a key, which both callers test first. For "table", T with the option bit goes
// out as Command-Option-T.
void MenuCatalog::sendKey(const Item& item, const EditorSnapshot& snapshot) {
    actions_.sendKey(*item.key, keyEventFlags(item.modifiers), snapshot);
}

}  // namespace velloran
