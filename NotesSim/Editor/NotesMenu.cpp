#include "NotesSim/Editor/NotesMenu.h"

#include "NoteKitCore/Document/ParsedNote.h"
#include "Platform/Desktop/EventPosting.h"

namespace velloran::NotesMenus {

namespace {

constexpr int shiftBit = 1;
constexpr int optionBit = 2;
constexpr int controlBit = 4;
constexpr int withoutCommandBit = 8;

struct StyleName {
    std::optional<int64_t> styleType;
    std::string_view chinese;
    std::string_view english;
};

// The paragraph styles under the titles of their Format menu items. NotesSim's guess: Notes names a
// paragraph's style in "AXStyleName" by that title, in its menu language.
const StyleName styleNames[] = {
    {StoredStyle::title, "标题", "Title"},
    {StoredStyle::heading, "小标题", "Heading"},
    {StoredStyle::subheading, "副标题", "Subheading"},
    {std::nullopt, "正文", "Body"},
    {StoredStyle::monospaced, "等宽样式", "Monostyled"},
    {StoredStyle::bullet, "项目符号列表", "Bulleted List"},
    {StoredStyle::dashed, "短划线列表", "Dashed List"},
    {StoredStyle::numbered, "编号列表", "Numbered List"},
    {StoredStyle::checklist, "核对清单", "Checklist"},
};

}  // namespace

const std::vector<NotesMenu>& bar() {
    // NotesSim's guesses: the undo titles are the plain command, without the name of what it undoes;
    // the Format menu holds every command at its top level (Notes nests some in submenus, which the
    // editor layer's depth-first search does not tell apart); indent and outdent carry no key code
    // the editor layer could send, only their command characters.
    static const std::vector<NotesMenu> menus{
        {"编辑", "Edit",
         {{NotesCommand::undo, "撤销", "Undo", u'Z', 0}, {NotesCommand::redo, "重做", "Redo", u'Z', shiftBit}}},
        {"格式",
         "Format",
         {
             {NotesCommand::title, "标题", "Title", u'T', shiftBit},
             {NotesCommand::heading, "小标题", "Heading", u'H', shiftBit},
             {NotesCommand::subheading, "副标题", "Subheading", u'J', shiftBit},
             {NotesCommand::body, "正文", "Body", u'B', shiftBit},
             {NotesCommand::monospaced, "等宽样式", "Monostyled", u'M', shiftBit},
             {NotesCommand::bulletedList, "项目符号列表", "Bulleted List", u'7', shiftBit},
             {NotesCommand::dashedList, "短划线列表", "Dashed List", u'8', shiftBit},
             {NotesCommand::numberedList, "编号列表", "Numbered List", u'9', shiftBit},
             {NotesCommand::checklist, "核对清单", "Checklist", u'L', shiftBit},
             {NotesCommand::check, "标记为已勾选", "Mark as Checked", u'U', shiftBit, "标记为未勾选", "Mark as Unchecked"},
             {NotesCommand::blockQuote, "块引用", "Block Quote", u'\'', 0},
             {NotesCommand::indent, "增大", "Increase", u']', 0},
             {NotesCommand::outdent, "减小", "Decrease", u'[', 0},
             {NotesCommand::bold, "粗体", "Bold", u'B', 0},
             {NotesCommand::italic, "斜体", "Italic", u'I', 0},
             {NotesCommand::underline, "下划线", "Underline", u'U', 0},
             {NotesCommand::strike, "删除线", "Strikethrough", 0, withoutCommandBit},
         }},
    };
    return menus;
}

std::optional<NotesCommand> keyEquivalent(std::u16string_view characters, uint64_t flags) {
    if (characters.size() != 1) return std::nullopt;
    char16_t pressed = characters.front();
    if (pressed >= u'a' && pressed <= u'z') pressed = static_cast<char16_t>(pressed - u'a' + u'A');
    int modifiers = ((flags & EventFlags::shift) ? shiftBit : 0) | ((flags & EventFlags::option) ? optionBit : 0) |
                    ((flags & EventFlags::control) ? controlBit : 0) |
                    ((flags & EventFlags::command) ? 0 : withoutCommandBit);
    for (const auto& menu : bar())
        for (const auto& item : menu.items)
            if (item.keyCharacter == pressed && item.modifiers == modifiers) return item.command;
    return std::nullopt;
}

std::string_view paragraphStyleName(std::optional<int64_t> styleType, MenuLanguage language) {
    for (const auto& row : styleNames)
        if (row.styleType == styleType) return language == MenuLanguage::chinese ? row.chinese : row.english;
    return language == MenuLanguage::chinese ? "正文" : "Body";
}

}  // namespace velloran::NotesMenus
