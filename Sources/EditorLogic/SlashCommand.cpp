/*
 * Holds the built-in commands and picks those that fit a typed filter. Matching folds the filter
 * once, drops hidden commands, compares titles, initials and aliases, then moves recent commands
 * to the front. Initials come from an ICU transliteration, whose cost is limited by one shared
 * prototype, a clone per thread and a cache per thread.
 */
#include "EditorLogic/SlashCommand.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <utility>

#include "Platform/Unicode.h"

namespace velloran {

namespace {

// Made once; each thread transliterates with its own copy, as a transliterator keeps working state.
const icu::Transliterator* latinPrototype() {
    static const std::unique_ptr<icu::Transliterator> prototype = [] {
        UErrorCode status = U_ZERO_ERROR;
        // The order of the steps matters: Any-Latin gives syllables with tone marks, NFD splits
        // the marks from their letters, and only then can the removal of [:Mn:] reach them. "编号列表"
        // becomes "biān hào liè biǎo", then "bian hao lie biao".
        std::unique_ptr<icu::Transliterator> made(icu::Transliterator::createInstance(
            icu::UnicodeString(u"Any-Latin; NFD; [:Mn:] Remove; NFC"), UTRANS_FORWARD, status));
        // A failure is kept as null for the life of the process; the creation is not tried again.
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    return prototype.get();
}

// The title in Latin letters without combining marks; the title itself when the transform is missing.
std::string latinWithoutMarks(std::string_view title) {
    thread_local std::unique_ptr<icu::Transliterator> transliterator(latinPrototype() ? latinPrototype()->clone()
                                                                                      : nullptr);
    if (!transliterator) return std::string(title);
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(title);
    transliterator->transliterate(text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Takes the first grapheme after the start and after each stretch of white space, so "bian hao lie
// biao" gives "bhlb".
std::string computeInitials(std::string_view title) {
    std::string out;
    bool atWordStart = true;
    for (const std::string& character : Unicode::graphemes(latinWithoutMarks(title))) {
        if (Unicode::isWhitespaceCharacter(character)) {
            atWordStart = true;
        } else if (atWordStart) {
            out += character;
            atWordStart = false;
        }
    }
    return Unicode::lowercased(out);
}

// Expects a key that matching has already folded. A title matches anywhere, initials and aliases
// only from their start: "bt" finds "标题" but not "小标题", whose initials are "xbt". The initials are
// asked for only when the title fails, which saves transliterations.
bool matchesKey(const SlashCommand& command, const std::string& key) {
    if (key.empty() || Unicode::lowercased(command.title).find(key) != std::string::npos) return true;
    if (SlashCommand::initials(command.title).starts_with(key)) return true;
    return std::any_of(command.aliases.begin(), command.aliases.end(),
                       [&](const std::string& alias) { return Unicode::lowercased(alias).starts_with(key); });
}

}  // namespace

const std::vector<SlashCommand>& SlashCommand::builtins() {
    static const std::vector<SlashCommand> table = {
        {"title", "标题", "格式", {"bt", "h1", "title"}, true},
        {"heading", "小标题", "格式", {"xbt", "h2", "heading"}, true},
        {"subheading", "副标题", "格式", {"fbt", "h3", "subheading"}, true},
        {"body", "正文", "格式", {"zw", "body", "paragraph"}, true},
        {"mono", "等宽", "格式", {"dk", "code", "mono"}, true},
        {"bullet", "圆点列表", "格式", {"ydlb", "ul", "bullet"}, true},
        {"number", "编号列表", "格式", {"bhlb", "ol", "number"}, true},
        {"checklist", "清单", "格式", {"qd", "todo", "checklist"}, true},
        {"quote", "块引用", "格式", {"kyy", "quote"}, true},
        {"table", "表格", "插入", {"bg", "table"}, true},
        {"divider", "分隔线", "插入", {"fgx", "hr", "divider"}, true},
        {"link", "链接", "插入", {"lj", "link"}, true},
        {"date", "日期", "插入", {"rq", "date"}, true},
        {"now", "日期时间", "插入", {"rqsj", "now"}, true},
        {"note-link", "当前笔记链接", "插入", {"dqbjl", "note"}, true},
        {"skills", "对当前段落执行 Skill", "AI", {"skill"}, false},
        {"ai", "打开 AI 助手", "AI", {"ai", "zs"}, true},
    };
    return table;
}

std::vector<SlashCommand> SlashCommand::matching(std::span<const SlashCommand> commands, std::string_view filter,
                                                 const std::set<std::string>& hidden,
                                                 std::span<const std::string> recent) {
    const std::string key = Unicode::caseAndDiacriticFolded(filter);
    const bool templatesHidden = hidden.contains(std::string(hiddenTemplates));
    // Pointers into the caller's span, so commands are copied only once they are known to be
    // shown.
    std::vector<const SlashCommand*> kept;
    for (const SlashCommand& command : commands) {
        if (hidden.contains(command.id)) continue;
        if (templatesHidden && command.id.starts_with(templatePrefix)) continue;
        if (matchesKey(command, key)) kept.push_back(&command);
    }

    std::vector<SlashCommand> shown;
    std::set<std::string_view> inFront;
    // The list is cut before it is filtered: a recent id that is hidden or does not match still
    // uses up one of the places, and no later id moves up. The minimum is needed because first()
    // must not be asked for more than the span holds.
    for (const std::string& id : recent.first(std::min(recent.size(), recentShown))) {
        auto found =
            std::find_if(kept.begin(), kept.end(), [&](const SlashCommand* command) { return command->id == id; });
        // The insertion fails for an id already in front, so a duplicate in the recent list shows
        // its command once. The set holds views into the strings of that list, which outlive it.
        if (found != kept.end() && inFront.insert(id).second) shown.push_back(**found);
    }
    for (const SlashCommand* command : kept)
        if (!inFront.contains(command->id)) shown.push_back(*command);
    return shown;
}

std::set<std::string> SlashCommand::hiddenIDs(std::string_view hiddenCommands) {
    std::set<std::string> ids;
    std::string piece;
    for (char32_t c : Unicode::codePoints(hiddenCommands)) {
        if (c == U',' || c == U'，' || Unicode::isWhiteSpace(c)) {
            // The exchange leaves the piece empty for the next id. In "table, link" the comma
            // stores "table", the space finds nothing to store, and "link" is stored after the
            // loop.
            if (!piece.empty()) ids.insert(std::exchange(piece, {}));
        } else {
            Unicode::appendCodePoint(piece, c);
        }
    }
    if (!piece.empty()) ids.insert(std::move(piece));
    return ids;
}

// The result is dropped; the call matters for building the shared prototype. It goes past
// initials(), so no cache entry is made.
void SlashCommand::prepareInitials() { latinWithoutMarks("日报"); }

std::string SlashCommand::initials(std::string_view title) {
    // Transliteration costs far more than a keystroke may take, and the menu asks for the same titles
    // on every keystroke; the cache is dropped whole when it grows past any real menu.
    constexpr size_t cacheLimit = 4096;
    thread_local std::unordered_map<std::string, std::string> cache;
    std::string key(title);
    if (auto found = cache.find(key); found != cache.end()) return found->second;
    // Clearing cannot harm earlier callers, since they received copies of the cached strings.
    if (cache.size() >= cacheLimit) cache.clear();
    return cache.emplace(std::move(key), computeInitials(title)).first->second;
}

}  // namespace velloran
