/*
 * Checks the slash menu from the typed text to the rows shown. SlashQuery finds the slash and the
 * filter before the caret, and SlashCommand::matching applies a filter, the hidden ids and the
 * recent ids to a list of commands. The initials of titles and the parsing of stored hidden ids,
 * which feed that step, have tests of their own. Rows are compared by id and in order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "EditorLogic/SlashCommand.h"
#include "EditorLogic/SlashQuery.h"

using namespace velloran;

namespace {

std::vector<std::string> ids(const std::vector<SlashCommand>& commands) {
    std::vector<std::string> out;
    for (const auto& command : commands) out.push_back(command.id);
    return out;
}

std::vector<std::string> builtinIDs() { return ids(SlashCommand::builtins()); }

std::string joined(const std::vector<std::string>& values) {
    std::string out;
    for (const auto& value : values) out += value + " ";
    return out;
}

}  // namespace

TEST(SlashQuery, FindsTheSlashAndFilterBeforeTheCaret) {
    struct Case {
        std::string line;
        int64_t caret;
        std::optional<SlashQuery> expected;
    };
    // The range starts at the slash and ends at the caret, while the filter leaves the slash out:
    // "ab /ti" gives {3, 3} and "ti". Offsets are UTF-16 units. The slash must open the line or
    // follow a space or a tab, and a second slash in the query ends the match.
    const std::vector<Case> cases = {
        {"/", 1, SlashQuery{{0_u16, 1_u16}, ""}},
        {"ab /ti", 6, SlashQuery{{3_u16, 3_u16}, "ti"}},
        {"ab\t/ti", 6, SlashQuery{{3_u16, 3_u16}, "ti"}},
        {"/title more", 3, SlashQuery{{0_u16, 3_u16}, "ti"}},  // only the text before the caret counts
        {"中文 /bt", 6, SlashQuery{{3_u16, 3_u16}, "bt"}},
        {"😀 /x", 5, SlashQuery{{3_u16, 2_u16}, "x"}},        // the emoji takes two units
        {"/标题", 3, SlashQuery{{0_u16, 3_u16}, "标题"}},
        {"ab/ti", 5, std::nullopt},
        {"/a/b", 4, std::nullopt},
        {"/ti x", 6, std::nullopt},
        {"/ti", 0, std::nullopt},
        {"/ti", -1, std::nullopt},
        {"/ti", 4, std::nullopt},                 // past the end of the line
        {"a\u3000/x", 4, std::nullopt},           // only a space or a tab may stand before the slash
        {"/ab\u2028", 4, std::nullopt},           // the query must reach the caret
        {"", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        auto query = SlashQuery::match(c.line, c.caret);
        // Stops the test if only one side has a value, because the block below dereferences both.
        ASSERT_EQ(query.has_value(), c.expected.has_value()) << c.line << " caret " << c.caret;
        if (query) {
            EXPECT_EQ(query->range, c.expected->range) << c.line << " caret " << c.caret;
            EXPECT_EQ(query->filter, c.expected->filter) << c.line << " caret " << c.caret;
        }
    }
}

TEST(SlashCommand, BuiltinsKeepMenuOrderWithOnlySkillsUnavailable) {
    EXPECT_EQ(builtinIDs(), (std::vector<std::string>{"title", "heading", "subheading", "body", "mono", "bullet",
                                                       "number", "checklist", "quote", "table", "divider", "link",
                                                       "date", "now", "note-link", "skills", "ai"}));
    for (const auto& command : SlashCommand::builtins()) EXPECT_EQ(command.available, command.id != "skills");
    // Compares addresses: repeated calls must return the same list, not a fresh copy.
    EXPECT_EQ(&SlashCommand::builtins(), &SlashCommand::builtins());
}

TEST(SlashCommand, MatchingFiltersHidesAndPutsRecentFirst) {
    std::vector<SlashCommand> withTemplates = SlashCommand::builtins();
    // Two ids with the "template:" prefix and one that merely looks similar, so that hiding
    // templates can be told from hiding by a loose prefix.
    withTemplates.push_back({"template:U1", "周报模板", "模板", {"mb", "template"}, true});
    withTemplates.push_back({"template:U2", "Daily Notes", "模板", {"mb", "template"}, true});
    withTemplates.push_back({"templates-guide", "模板说明", "其他", {}, true});

    std::vector<std::string> all = builtinIDs();
    // Relies on "ai" being the last builtin; a command added after it would break this list.
    std::vector<std::string> withoutAI(all.begin(), all.end() - 1);
    // Recent ids come first in their own order, here link before title although the menu has them
    // the other way round; the rest keeps the menu order.
    std::vector<std::string> recentFirst = {"link", "title"};
    for (const auto& id : all)
        if (id != "link" && id != "title") recentFirst.push_back(id);

    struct Case {
        std::string filter;
        std::set<std::string> hidden;
        std::vector<std::string> recent;
        bool templates;
        std::vector<std::string> expected;
    };
    // Filters look beyond ids: "h" finds divider, and "TÍ" finds title regardless of case and
    // accent. "mb" finds templates-guide, which has no keywords, through the initials of its
    // title. Recent ids only reorder rows that pass the filter and are not hidden, so a hidden
    // "ai" stays away even when recent. A repeated recent id moves its row once, and only the
    // first five recent ids count.
    const std::vector<Case> cases = {
        {"", {}, {}, false, all},
        {"h", {}, {}, false, {"title", "heading", "subheading", "divider"}},
        {"bt", {}, {}, false, {"title"}},
        {"标", {}, {}, false, {"title", "heading", "subheading"}},
        {"AI", {}, {}, false, {"ai"}},
        {"TÍ", {}, {}, false, {"title"}},
        {"rqsj", {}, {}, false, {"now"}},
        {"skill", {}, {}, false, {"skills"}},  // the unavailable row still matches
        {"nothing", {}, {}, false, {}},
        {"", {}, {"link", "title"}, false, recentFirst},
        {"bt", {}, {"link", "title"}, false, {"title"}},
        {"", {}, {"a", "b", "c", "d", "e", "link"}, false, all},  // a sixth recent id has no effect
        {"", {}, {"link", "link"}, false, {"link", "title", "heading", "subheading", "body", "mono", "bullet",
                                           "number", "checklist", "quote", "table", "divider", "date", "now",
                                           "note-link", "skills", "ai"}},
        {"", {"ai"}, {}, false, withoutAI},
        {"", {"ai"}, {"ai"}, false, withoutAI},
        {"mb", {}, {}, true, {"template:U1", "template:U2", "templates-guide"}},
        {"zb", {}, {}, true, {"template:U1"}},  // the initials of the title
        {"dn", {}, {}, true, {"template:U2"}},
        {"", {"templates"}, {}, true, [&] {
             // Hiding "templates" removes both rows whose ids start with "template:", while
             // templates-guide stays.
             auto expected = all;
             expected.push_back("templates-guide");
             return expected;
         }()},
        {"", {"template:U1"}, {"template:U2"}, true, [&] {
             // Hiding a single template id leaves the other one, which moves to the front because
             // it is recent.
             std::vector<std::string> expected = {"template:U2"};
             expected.insert(expected.end(), all.begin(), all.end());
             expected.push_back("templates-guide");
             return expected;
         }()},
    };
    for (const auto& c : cases) {
        const auto& commands = c.templates ? withTemplates : SlashCommand::builtins();
        auto shown = SlashCommand::matching(commands, c.filter, c.hidden, c.recent);
        EXPECT_EQ(ids(shown), c.expected) << "filter \"" << c.filter << "\" recent " << joined(c.recent)
                                          << " hidden " << joined({c.hidden.begin(), c.hidden.end()});
    }
}

// A Chinese character gives the first letter of its reading and a word in letters gives only its
// first letter, so "打开 AI 助手" becomes dk, a and zs. Accents are dropped and Cyrillic is turned
// into Latin letters.
TEST(SlashCommand, InitialsOfTitles) {
    struct Case {
        std::string title;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"编号列表", "bhlb"},
        {"打开 AI 助手", "dkazs"},
        {"会议记录", "hyjl"},
        {"Daily Notes", "dn"},
        {"  spaced\twords  ", "sw"},
        {"Ça va", "cv"},
        {"привет мир", "pm"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SlashCommand::initials(c.title), c.expected) << c.title;
        // A second call with the same title must give the same answer, whatever the first one left
        // behind.
        EXPECT_EQ(SlashCommand::initials(c.title), c.expected) << c.title << " (again)";
    }
}

// Empty parts between separators are dropped, so ",,table,," yields one id. Hyphens and colons do
// not split, which keeps ids such as template:ABC whole.
TEST(SlashCommand, HiddenIDsSplitAtCommasFullWidthCommasAndWhiteSpace) {
    struct Case {
        std::string stored;
        std::set<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"date，templates", {"date", "templates"}},
        {"date， templates", {"date", "templates"}},
        {"table,bullet", {"table", "bullet"}},
        {",,table,,", {"table"}},
        {" title", {"title"}},  // a blank before an id hides that id all the same
        {"a\tb\nc\u3000d", {"a", "b", "c", "d"}},
        {"note-link template:ABC", {"note-link", "template:ABC"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SlashCommand::hiddenIDs(c.stored), c.expected) << "\"" << c.stored << "\"";
}
