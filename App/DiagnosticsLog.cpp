/*
 * Turns log entries into lines fit for a report and keeps a limited history of them across runs.
 * line() sends each message through redacted(), which keeps the fixed phrase and harmless field
 * values and puts "…" for the rest. recent() formats this process's entries, and
 * archiveCurrentRun() appends them to what archived() reads back and rewrites the file. Redaction
 * thus happens before anything is stored, and archived lines are returned as they are.
 */
#include "App/DiagnosticsLog.h"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "Platform/AtomicFile.h"
#include "Platform/FileContents.h"
#include "Platform/HomeFolder.h"
#include "Platform/LogFile.h"
#include "Platform/PrivateFolder.h"
#include "Platform/Unicode.h"

namespace velloran::DiagnosticsLog {

namespace {

bool isKeyStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isKeyChar(char c) { return isKeyStart(c) || (c >= '0' && c <= '9') || c == '_'; }

// Where a "key=" field starts at `at`: an ASCII name that no other name character precedes.
std::optional<size_t> keyLength(std::string_view text, size_t at) {
    // The look at the preceding character keeps "key=" from being found inside "monkey=".
    if (!isKeyStart(text[at]) || (at > 0 && isKeyChar(text[at - 1]))) return std::nullopt;
    size_t end = at;
    while (end < text.size() && isKeyChar(text[end])) ++end;
    if (end >= text.size() || text[end] != '=') return std::nullopt;
    return end - at;
}

std::optional<size_t> nextField(std::string_view text, size_t from) {
    for (size_t at = from; at < text.size(); ++at)
        if (keyLength(text, at)) return at;
    return std::nullopt;
}

bool isWholeNumber(std::string_view value) {
    // "-12" is a whole number, while "-" alone is left empty here and is not.
    if (!value.empty() && value.front() == '-') value.remove_prefix(1);
    return !value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isToken(std::string_view value) {
    return !value.empty() &&
           std::all_of(value.begin(), value.end(), [](char c) { return isKeyChar(c) || c == '.' || c == '-'; });
}

bool keepsValue(std::string_view key, std::string_view value) {
    if (isWholeNumber(value)) return true;
    // A list of allowed keys: under any other name even a single plain word is hidden, so
    // "title=Milk" becomes "title=…" while "count=3" stays as a number.
    bool safeKey = key == "code" || key == "method" || key == "phase" || key == "key";
    return safeKey && isToken(value);
}

std::string phraseOf(std::string_view text) {
    // npos is the largest size_t, so the minimum picks the earlier colon and ignores a kind that
    // does not occur.
    size_t colon = std::min(text.find("："), text.find(':'));
    if (colon == std::string_view::npos) return Unicode::trimSpace(text);
    // The full-width colon takes 3 bytes in UTF-8, the ASCII one 1; cutting elsewhere would split
    // the character.
    size_t after = colon + (text.compare(colon, 3, "：") == 0 ? 3 : 1);
    std::string phrase(text.substr(0, after));
    // Text after the colon may come from the user: "Saved: Milk" becomes "Saved:…". A phrase
    // without a colon is kept whole.
    if (!Unicode::trimSpace(text.substr(after)).empty()) phrase += "…";
    return phrase;
}

}  // namespace

std::string redacted(std::string_view message) {
    // For example, "Saved: Milk code=7 title=Milk message=No" gives "Saved:… code=7 title=…".
    auto first = nextField(message, 0);
    std::string out = phraseOf(message.substr(0, first.value_or(message.size())));
    for (auto at = first; at; at = nextField(message, *at)) {
        size_t keyEnd = *at + *keyLength(message, *at);
        std::string_view key = message.substr(*at, keyEnd - *at);
        if (key == "message") break;  // an error's sentence runs to the end and may quote the note
        // A value ends at the first space. Further words of it are dropped, because after the
        // first field nothing but fields is copied: "title=Buy milk code=7" gives "title=…
        // code=7".
        size_t valueEnd = message.find(' ', keyEnd + 1);
        if (valueEnd == std::string_view::npos) valueEnd = message.size();
        std::string_view value = message.substr(keyEnd + 1, valueEnd - keyEnd - 1);
        // For a field at position 0 the output is still empty, so the test stops before it would
        // read in front of the message.
        if (!out.empty() && message[*at - 1] == ' ') out += ' ';
        out += fmt::format("{}={}", key, keepsValue(key, value) ? value : "…");
        *at = valueEnd;
    }
    return out;
}

std::string line(const LogEntry& entry) {
    auto local = entry.date.localFields();
    return fmt::format("{:02}-{:02} {:02}:{:02}:{:02} [{}] {} {}", local.month, local.day, local.hour, local.minute,
                       local.second, entry.category, entry.level == LogLevel::error ? "错误" : "信息",
                       redacted(entry.message));
}

std::vector<std::string> recent(const std::filesystem::path& logFile, size_t limit, Date since) {
    // The log keeps whole milliseconds: a line of the millisecond `since` falls in reads back no later.
    Date from{std::floor(since.secondsSinceReferenceDate * 1000) / 1000};
    // Goes back 24 hours at most, even when `since` is earlier.
    auto entries = LogFile::read(logFile, ::getpid(), std::max(from, Date::now().adding(-86400)), limit);
    // The failure is returned as a line for the report to show; archiveCurrentRun() filters it out
    // by comparing with the same constant.
    if (!entries) return {std::string(readFailure)};
    std::vector<std::string> lines;
    for (const auto& entry : *entries) lines.push_back(line(entry));
    return lines;
}

std::filesystem::path archiveFile() { return HomeFolder::supportFolder() / "diagnostics-log.txt"; }

std::vector<std::string> archived() {
    // archiveLimit lines of the log, each far below this share of it.
    constexpr uintmax_t largestArchive = archiveLimit * 16 * 1024;
    auto text = FileContents::read(archiveFile(), largestArchive);
    // An unreadable or damaged archive counts as empty, and the next archiveCurrentRun() replaces
    // it.
    if (!text || !Unicode::isValidUTF8(*text)) return {};
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text->size()) {
        size_t end = text->find('\n', start);
        if (end == std::string::npos) end = text->size();
        // Empty lines are skipped, among them the one after the final newline: "a\n\nb\n" gives
        // "a" and "b".
        if (end > start) lines.push_back(text->substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

void archiveCurrentRun(const std::filesystem::path& logFile, Date launched) {
    auto lines = archived();
    for (auto& line : recent(logFile, archiveLimit, launched))
        if (line != readFailure) lines.push_back(std::move(line));
    // The new lines were added at the end, so the oldest are the ones dropped.
    if (lines.size() > archiveLimit) lines.erase(lines.begin(), lines.end() - archiveLimit);
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    try {
        PrivateFolder::make(archiveFile().parent_path());
        // The whole file is replaced atomically, so a failed write does not leave half an archive.
        AtomicFile::write(archiveFile(), text);
    } catch (const std::exception&) {
        // Losing the archive only loses history in a later report.
    }
}

}  // namespace velloran::DiagnosticsLog
