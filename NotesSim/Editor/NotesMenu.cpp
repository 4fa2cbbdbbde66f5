/*
 * Holds the Edit and Format menus as constant data and answers two questions from such tables:
 * which command a key press stands for, and what a paragraph style is called in the menu language.
 * A key press is reduced to one character and a set of modifier bits, then compared with the menu
 * items. Titles carry their three languages together, and the language is picked only when a title
 * is read.
 */
#include "NotesSim/Editor/NotesMenu.h"

#include "NoteKitCore/Document/ParsedNote.h"
#include "Platform/Desktop/EventPosting.h"

namespace velloran::NotesMenus {

namespace {

constexpr int shiftBit = 1;
constexpr int optionBit = 2;
constexpr int controlBit = 4;
// Inverted on purpose: Command is the usual case, so an item with modifiers 0 means Command alone,
// and this bit marks a press without it.
constexpr int withoutCommandBit = 8;

// One paragraph style and its title; an empty styleType stands for body text. The titles are
// separate copies of those in the Format menu below, so a change to one has to be made in both.
struct StyleName {
    std::optional<int64_t> styleType;
    MenuTitle name;
};

// The paragraph styles under the titles of their Format menu items. NotesSim's guess: Notes names a
// paragraph's style in "AXStyleName" by that title, in its menu language.
const StyleName styleNames[] = {
    {StoredStyle::title, {"标题", "Title", "Titre"}},
    {StoredStyle::heading, {"小标题", "Heading", "En-tête"}},
    {StoredStyle::subheading, {"副标题", "Subheading", "Sous-en-tête"}},
    {std::nullopt, {"正文", "Body", "Corps"}},
    {StoredStyle::monospaced, {"等宽样式", "Monostyled", "Chasse fixe"}},
    {StoredStyle::bullet, {"项目符号列表", "Bulleted List", "Liste à puces"}},
    {StoredStyle::dashed, {"短划线列表", "Dashed List", "Liste à tirets"}},
    {StoredStyle::numbered, {"编号列表", "Numbered List", "Liste numérotée"}},
    {StoredStyle::checklist, {"核对清单", "Checklist", "Liste de pointage"}},
};

}  // namespace

// Built once and shared by reference. Titles are given in the order Chinese, English, French, and
// key characters that are letters must be uppercase, because keyEquivalent folds a press to
// uppercase before comparing. Strikethrough has character 0 and the without-command bit, so no
// press with Command held can match it.
const std::vector<NotesMenu>& bar() {
    // NotesSim's guesses: the undo titles are the plain command, without the name of what it undoes;
    // the Format menu holds every command at its top level (Notes nests some in submenus, which the
    // editor layer's depth-first search does not tell apart); indent and outdent carry no key code
    // the editor layer could send, only their command characters; a divider can be inserted from
    // system 27 on.
    static const std::vector<NotesMenu> menus{
        {{"编辑", "Edit", "Édition"},
         {
             {NotesCommand::undo, {"撤销", "Undo", "Annuler"}, u'Z', 0},
             {NotesCommand::redo, {"重做", "Redo", "Rétablir"}, u'Z', shiftBit},
             {NotesCommand::paste, {"粘贴", "Paste", "Coller"}, u'V', 0},
             {NotesCommand::pasteAndMatchStyle, {"粘贴并匹配样式", "Paste and Match Style", "Coller et adapter le style"}, u'V',
              shiftBit | optionBit},
             {NotesCommand::divider, {"插入分隔线", "Insert Divider Line", "Insérer une ligne de séparation"}, u'L', 0, {}, 27},
             {NotesCommand::link, {"添加链接…", "Add Link…", "Ajouter un lien…"}, u'K', 0},
         }},
        {{"格式", "Format", "Format"},
         {
             {NotesCommand::title, {"标题", "Title", "Titre"}, u'T', shiftBit},
             {NotesCommand::heading, {"小标题", "Heading", "En-tête"}, u'H', shiftBit},
             {NotesCommand::subheading, {"副标题", "Subheading", "Sous-en-tête"}, u'J', shiftBit},
             {NotesCommand::body, {"正文", "Body", "Corps"}, u'B', shiftBit},
             {NotesCommand::monospaced, {"等宽样式", "Monostyled", "Chasse fixe"}, u'M', shiftBit},
             {NotesCommand::bulletedList, {"项目符号列表", "Bulleted List", "Liste à puces"}, u'7', shiftBit},
             {NotesCommand::dashedList, {"短划线列表", "Dashed List", "Liste à tirets"}, u'8', shiftBit},
             {NotesCommand::numberedList, {"编号列表", "Numbered List", "Liste numérotée"}, u'9', shiftBit},
             {NotesCommand::checklist, {"核对清单", "Checklist", "Liste de pointage"}, u'L', shiftBit},
             {NotesCommand::check,
              {"标记为已勾选", "Mark as Checked", "Marquer comme coché"},
              u'U',
              shiftBit,
              {"标记为未勾选", "Mark as Unchecked", "Marquer comme non coché"}},
             {NotesCommand::blockQuote, {"块引用", "Block Quote", "Citation"}, u'\'', 0},
             {NotesCommand::indent, {"增大", "Increase", "Augmenter"}, u']', 0},
             {NotesCommand::outdent, {"减小", "Decrease", "Réduire"}, u'[', 0},
             {NotesCommand::table, {"表格", "Table", "Tableau"}, u'T', optionBit},
             {NotesCommand::bold, {"粗体", "Bold", "Gras"}, u'B', 0},
             {NotesCommand::italic, {"斜体", "Italic", "Italique"}, u'I', 0},
             {NotesCommand::underline, {"下划线", "Underline", "Souligné"}, u'U', 0},
             {NotesCommand::strike, {"删除线", "Strikethrough", "Barré"}, 0, withoutCommandBit},
             {NotesCommand::copyStyle, {"拷贝样式", "Copy Style", "Copier le style"}, u'C', optionBit},
             {NotesCommand::pasteStyle, {"粘贴样式", "Paste Style", "Coller le style"}, u'V', optionBit},
         }},
    };
    return menus;
}

// Finds the item for a press by exact match of character and modifiers. For example, "l" with
// Command and Shift becomes L with shiftBit and gives the checklist; with Command alone it becomes
// L with 0 and gives the divider, but only where the system version has that item.
std::optional<NotesCommand> keyEquivalent(std::u16string_view characters, uint64_t flags, int systemMajor) {
    // Empty input and anything longer than one UTF-16 unit match no item.
    if (characters.size() != 1) return std::nullopt;
    char16_t pressed = characters.front();
    // Only a to z are folded. Digits and punctuation must arrive as the table has them: the
    // bulleted list needs "7" together with the Shift flag, not the character Shift would produce.
    if (pressed >= u'a' && pressed <= u'z') pressed = static_cast<char16_t>(pressed - u'a' + u'A');
    // The four modifiers are compared as a whole, so an extra one prevents a match; as no item
    // uses controlBit, a press with Control held finds nothing. Other flag bits are ignored.
    int modifiers = ((flags & EventFlags::shift) ? shiftBit : 0) | ((flags & EventFlags::option) ? optionBit : 0) |
                    ((flags & EventFlags::control) ? controlBit : 0) |
                    ((flags & EventFlags::command) ? 0 : withoutCommandBit);
    // The first match wins, so a new item with the same character and modifiers as an earlier one
    // is reached only where the earlier one is unavailable.
    for (const auto& menu : bar())
        for (const auto& item : menu.items)
            if (item.keyCharacter == pressed && item.modifiers == modifiers && item.availableOn(systemMajor)) return item.command;
    return std::nullopt;
}

std::string_view paragraphStyleName(std::optional<int64_t> styleType, MenuLanguage language) {
    for (const auto& row : styleNames)
        if (row.styleType == styleType) return row.name.in(language);
    // A style without a row is named as body text. The recursion ends because styleNames has a row
    // for the empty style; without that row it would never return.
    return paragraphStyleName(std::nullopt, language);
}

}  // namespace velloran::NotesMenus

namespace velloran {

std::string_view MenuTitle::in(MenuLanguage language) const {
    switch (language) {
        case MenuLanguage::chinese: return chinese;
        case MenuLanguage::english: return english;
        case MenuLanguage::french: return french;
    }
    // Reached only by a value outside the three languages. With no default case in the switch,
    // compilers can warn when a language is added but not handled.
    return english;
}

}  // namespace velloran
