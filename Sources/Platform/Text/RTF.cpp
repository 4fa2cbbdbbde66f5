/*
 * Turns RTF into attributed text and back. Reader keeps a stack of groups; a new group starts as a
 * copy of its parent, and its changes end with it. Bytes gather in pending_, flush() decodes them
 * in the current font's code page, text() routes the result by the group's destination, and
 * commit() makes document text a run with the group's looks. So flush() and then commit() have to
 * run before the group or its looks change. write() puts out ASCII, one group per run, carrying
 * font, size, bold, italic, underline, strike and link.
 */
#include "Platform/Text/RTF.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "Platform/Unicode.h"

namespace velloran::RTF {

namespace {

// The code page of a document that names none, and the substitute when a page's converter cannot
// be opened.
constexpr int defaultCodePage = 1252;

// Every run holds its own copy of its font name and link, so runs that alternate under one long link
// would multiply it. Real documents stay far below this sum; a document above it is refused.
constexpr size_t maxAttributeBytes = 16 * 1024 * 1024;

// Groups whose content is no text of the document. Any group marked with \* that the reader does not
// know is left aside too.
constexpr auto skippedDestinations = std::to_array<std::string_view>({
    "annotation", "atnauthor", "atnid", "author", "bkmkend", "bkmkstart", "colortbl", "colorschememapping",
    "comment", "datastore", "docvar", "filetbl", "footer", "footerf", "footerl", "footerr", "footnote", "ftncn",
    "ftnsep", "ftnsepc", "generator", "header", "headerf", "headerl", "headerr", "info", "latentstyles",
    "listoverridetable", "listtable", "nonshppict", "object", "objdata", "operator", "pgdsctbl",
    "pict", "private", "revtbl", "rsidtbl", "shp", "shpinst", "stylesheet", "template", "themedata", "title",
    "xmlnstbl",
});

struct Symbol {
    std::string_view word;
    std::string_view text;
};
constexpr auto symbols = std::to_array<Symbol>({
    {"par", "\n"},           {"sect", "\n"},         {"page", "\n"},          {"row", "\n"},
    {"line", "\u2028"},      {"tab", "\t"},          {"cell", "\t"},          {"nestcell", "\t"},
    {"emdash", "\u2014"},    {"endash", "\u2013"},   {"emspace", "\u2003"},   {"enspace", "\u2002"},
    {"qmspace", "\u2005"},   {"bullet", "\u2022"},   {"lquote", "\u2018"},    {"rquote", "\u2019"},
    {"ldblquote", "\u201C"}, {"rdblquote", "\u201D"}, {"zwj", "\u200D"},
});

// The code page of a font's \fcharset; 0 and 1 mean the document's own.
std::optional<int> codePageOfCharset(int charset) {
    switch (charset) {
        case 77: return 10000;
        case 128: return 932;
        case 129: return 949;
        case 134: return 936;
        case 136: return 950;
        case 161: return 1253;
        case 162: return 1254;
        case 163: return 1258;
        case 177: return 1255;
        case 178: return 1256;
        case 186: return 1257;
        case 204: return 1251;
        case 222: return 874;
        case 238: return 1250;
        case 255: return 437;
        default: return std::nullopt;
    }
}

struct ConverterClose {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterClose>;

// Tries several names in turn, since ICU may know a page under one and not another: 1252 is tried
// as windows-1252, then cp1252, then ibm-1252. Gives null when none opens.
Converter openConverter(int codePage) {
    std::vector<std::string> names;
    if (codePage == 10000) names.push_back("macintosh");
    if (codePage == 65001) names.push_back("UTF-8");
    for (std::string_view prefix : {"windows-", "cp", "ibm-"}) names.push_back(std::string(prefix) + std::to_string(codePage));
    for (const std::string& name : names) {
        // A fresh status for each try: ICU calls do nothing when handed a status that already
        // holds a failure.
        UErrorCode status = U_ZERO_ERROR;
        Converter converter(ucnv_open(name.c_str(), &status));
        if (U_SUCCESS(status) && converter) return converter;
    }
    return nullptr;
}

bool isLead(uint32_t unit) { return (unit & 0xFC00) == 0xD800; }
bool isTrail(uint32_t unit) { return (unit & 0xFC00) == 0xDC00; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::optional<int> hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

std::string trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return std::string(text);
}

// The address of a field instruction "HYPERLINK "address" \o "tip"": its first argument that is no
// switch. A link inside the document (\l) is no address.
std::optional<std::string> hyperlinkAddress(std::string_view instruction) {
    std::vector<std::string> tokens;
    size_t at = 0;
    while (at < instruction.size()) {
        char c = instruction[at];
        if (c == ' ' || c == '\t' || c == '\n') {
            ++at;
        } else if (c == '"') {
            size_t close = instruction.find('"', at + 1);
            size_t end = close == std::string_view::npos ? instruction.size() : close;
            tokens.emplace_back(instruction.substr(at + 1, end - at - 1));
            at = end + 1;
        } else {
            size_t end = instruction.find_first_of(" \t\n", at);
            if (end == std::string_view::npos) end = instruction.size();
            tokens.emplace_back(instruction.substr(at, end - at));
            at = end;
        }
    }
    if (tokens.empty() || Unicode::asciiLowercased(tokens[0]) != "hyperlink") return std::nullopt;
    for (size_t i = 1; i < tokens.size(); ++i) {
        // The first argument that is no switch ends the search; an empty one gives no address.
        if (!tokens[i].starts_with('\\')) return tokens[i].empty() ? std::nullopt : std::optional(tokens[i]);
        std::string flag = tokens[i].substr(1);
        if (flag == "l") return std::nullopt;
        if (flag == "m" || flag == "n") continue;  // switches without an argument
        // Other switches own the next token. In HYPERLINK \o "tip" "address" this steps over the
        // tip, and the next round takes the address.
        ++i;
    }
    return std::nullopt;
}

class Reader {
public:
    explicit Reader(std::string_view input) : in_(input) {}

    AttributedText read() {
        // Besides refusing other formats, this makes the first token an opening brace, so the
        // tokens after it find a group in groups_.
        if (!in_.starts_with("{\\rtf")) throw RTFError("not RTF: the text does not begin with {\\rtf");
        while (at_ < in_.size()) {
            char c = in_[at_++];
            if (c == '{') {
                openGroup();
            } else if (c == '}') {
                closeGroup();
                if (groups_.empty()) break;  // whatever follows the document is not part of it
            } else if (c == '\\') {
                control();
            } else if (c != '\r' && c != '\n') {
                // Bare line breaks are layout of the RTF source and are passed over; a break in
                // the text comes as a control.
                byte(static_cast<uint8_t>(c), true);
            }
        }
        // Matters for input that stops before its last brace. After a proper end closeGroup() has
        // emptied both buffers, and the two calls return before they need a group.
        flush();
        commit();
        return AttributedText(text_, std::move(runs_));
    }

private:
    enum class Destination { text, skip, fontTable, fieldInstruction };

    struct Font {
        std::string name;
        int charset = 0;
    };

    struct Group {
        Destination destination = Destination::text;
        int font = -1;  // the document's default font
        std::optional<int> halfPoints;
        bool bold = false;
        bool italic = false;
        bool underline = false;
        bool strike = false;
        int unicodeSkip = 1;
        // Shared, so that a group copies a link without its text.
        std::shared_ptr<const std::string> link;
        std::shared_ptr<const std::string> fieldLink;  // of a field group, once its instruction is read
        // Marks the group that holds \fldinst itself. Nested groups do not inherit it, so the
        // instruction is read once, when the whole of it is in.
        bool startsInstruction = false;
        bool attachment = false;
    };

    // What sets one run apart from the next, compared without comparing texts.
    struct RunKey {
        std::optional<int> font;
        // A font number may get a new name when the table changes, so equal numbers count as the
        // same font only under the same version.
        uint64_t fontTableVersion = 0;
        std::optional<int> halfPoints;
        bool bold = false;
        bool italic = false;
        bool underline = false;
        bool strike = false;
        const std::string* link = nullptr;

        bool operator==(const RunKey&) const = default;
    };

    Group& group() { return groups_.back(); }

    void openGroup() {
        flush();
        commit();
        if (groups_.size() >= maxDepth) throw RTFError("RTF nests groups too deeply");
        Group next = groups_.empty() ? Group{} : group();
        // These two belong to the one group whose words set them; the rest of the copy is the
        // inheritance that RTF groups have.
        next.startsInstruction = next.attachment = false;
        groups_.push_back(std::move(next));
        skipCount_ = 0;
        ignorable_ = attachmentMark_ = false;
    }

    void closeGroup() {
        flush();
        commit();
        skipCount_ = 0;
        ignorable_ = false;
        if (groups_.empty()) return;
        Group closed = std::move(groups_.back());
        groups_.pop_back();
        // Ends an entry that had no closing semicolon; after one, there is no open entry left to
        // trim.
        if (closed.destination == Destination::fontTable) finishFont();
        // Set by an attachment group and cleared by other groups, so that the mark holds for the
        // character directly behind the group.
        attachmentMark_ = closed.attachment;
        if (closed.startsInstruction && !groups_.empty()) {
            auto address = hyperlinkAddress(instruction_);
            // The address goes to the parent, the \field group, because the \fldrslt group opens
            // later as another child and copies it from there. Without an address the result gets
            // no link.
            group().fieldLink = address ? std::make_shared<const std::string>(std::move(*address)) : nullptr;
        }
    }

    void control() {
        if (at_ >= in_.size()) return;
        char c = in_[at_];
        if (!isLetter(c)) {
            ++at_;
            symbol(c);
            return;
        }
        size_t start = at_;
        while (at_ < in_.size() && isLetter(in_[at_])) ++at_;
        std::string_view word = in_.substr(start, at_ - start);
        std::optional<int> parameter;
        bool negative = at_ + 1 < in_.size() && in_[at_] == '-' && isDigit(in_[at_ + 1]);
        if (negative) ++at_;
        if (at_ < in_.size() && isDigit(in_[at_])) {
            // Capping at the int limit after each digit keeps value far inside int64_t, however
            // long the number is.
            int64_t value = 0;
            while (at_ < in_.size() && isDigit(in_[at_]))
                value = std::min<int64_t>(value * 10 + (in_[at_++] - '0'), std::numeric_limits<int>::max());
            parameter = static_cast<int>(negative ? -value : value);
        }
        // One space ends the word and is swallowed; a second one is text, so \b followed by two
        // spaces and x gives a space and x.
        if (at_ < in_.size() && in_[at_] == ' ') ++at_;
        controlWord(word, parameter);
    }

    void symbol(char c) {
        if (c == '\\' || c == '{' || c == '}') return byte(static_cast<uint8_t>(c), false);
        if (c == '\'') {
            int value = 0, digits = 0;
            for (; digits < 2 && at_ < in_.size(); ++digits, ++at_) {
                std::optional<int> digit = hexValue(in_[at_]);
                if (!digit) break;
                value = value * 16 + *digit;
            }
            // Not raw: an escaped semicolon is part of a font name and ends no entry. Neighbouring
            // escapes gather in pending_, so a double-byte character written as two of them is
            // decoded whole. Fewer than two hex digits give nothing.
            if (digits == 2) byte(static_cast<uint8_t>(value), false);
            return;
        }
        if (consumeSkipped()) return;
        attachmentMark_ = false;
        if (c == '*') {
            ignorable_ = true;
        } else if (c == '~') {
            text("\u00A0");
        } else if (c == '_') {
            text("\u2011");
        } else if (c == '\n' || c == '\r') {
            text("\n");
        }
    }

    void controlWord(std::string_view word, std::optional<int> parameter) {
        // Comes before the test for skipped characters, because the payload has to be jumped even
        // where the word itself is fallback or its group is skipped; otherwise braces among the
        // bytes would be taken for groups. The jump stops at the end of the input, and \bin with
        // its data counts as one skipped character.
        if (word == "bin") {
            // Binary data: its bytes are no RTF, whatever they look like.
            at_ += std::min<size_t>(static_cast<size_t>(std::max(parameter.value_or(0), 0)), in_.size() - at_);
            consumeSkipped();
            return;
        }
        // A whole control word counts as one fallback character and then has no effect.
        if (consumeSkipped()) return;
        attachmentMark_ = false;
        flush();
        if (word != "u") commit();  // the text so far has the looks from before this word
        Group& g = group();
        // Once skipped, a group stays so until it closes; no later word in it can turn it back
        // into text.
        if (g.destination == Destination::skip) return;
        // \b and \b1 switch on, \b0 switches off.
        bool on = parameter.value_or(1) != 0;
        // The mark made by \* holds for one word. \fldinst is spared, since links are read from
        // it.
        if (std::exchange(ignorable_, false) && word != "fldinst") {
            g.destination = Destination::skip;
        } else if (std::find(skippedDestinations.begin(), skippedDestinations.end(), word) != skippedDestinations.end()) {
            g.destination = Destination::skip;
        } else if (word == "NeXTGraphic") {
            // An attachment: its file name and size, then, after the group, one character that marks
            // its place in the text.
            g.destination = Destination::skip;
            g.attachment = true;
        } else if (word == "fonttbl") {
            g.destination = Destination::fontTable;
        } else if (word == "fldinst") {
            g.destination = Destination::fieldInstruction;
            g.startsInstruction = true;
            instruction_.clear();
        } else if (word == "fldrslt") {
            g.destination = Destination::text;
            g.link = g.fieldLink;
        } else if (word == "ansicpg" && parameter) {
            ansiCodePage_ = *parameter;
        } else if (word == "mac") {
            ansiCodePage_ = 10000;
        } else if (word == "pc") {
            ansiCodePage_ = 437;
        } else if (word == "pca") {
            ansiCodePage_ = 850;
        } else if (word == "deff" && parameter) {
            defaultFont_ = *parameter;
        } else if (word == "f" && parameter) {
            // Inside the table \f begins an entry and empties a former one of that number; in text
            // it selects a font.
            if (g.destination == Destination::fontTable) {
                fontInTable_ = *parameter;
                fonts_[*parameter] = Font{};
                ++fontTableVersion_;
            } else {
                g.font = *parameter;
            }
        } else if (word == "fcharset" && parameter) {
            if (g.destination == Destination::fontTable && fontInTable_) fonts_[*fontInTable_].charset = *parameter;
        } else if (word == "fs") {
            // An empty optional compares as less than 0, so a bare \fs and \fs0 leave the size as
            // it was.
            if (parameter > 0) g.halfPoints = parameter;
        } else if (word == "b") {
            g.bold = on;
        } else if (word == "i") {
            g.italic = on;
        } else if (word == "strike") {
            g.strike = on;
        } else if (word == "striked") {
            // Unlike \strike, this word without a number means off.
            g.strike = parameter.value_or(0) != 0;
        } else if (word == "ulnone") {
            g.underline = false;
        } else if (word.starts_with("ul") && word != "ulc") {
            g.underline = on;  // every underline kind, single, double, dotted, wavy...
        } else if (word == "plain") {
            g.font = -1;
            g.halfPoints.reset();
            g.bold = g.italic = g.underline = g.strike = false;
        } else if (word == "uc" && parameter) {
            g.unicodeSkip = std::max(*parameter, 0);
        } else if (word == "u" && parameter) {
            unicode(*parameter);
        } else {
            // A word that matches nothing here is passed over, and reading goes on.
            for (const Symbol& s : symbols)
                if (s.word == word) text(s.text);
        }
    }

    // A character of the text after \u: the fallback for readers without Unicode, left aside.
    bool consumeSkipped() {
        if (skipCount_ == 0) return false;
        --skipCount_;
        return true;
    }

    // A byte of the text in a code page, raw or escaped.
    void byte(uint8_t value, bool raw) {
        if (consumeSkipped() || group().destination == Destination::skip) return;
        // The character behind an attachment group is thrown away, whatever it is, and U+FFFC
        // takes its place.
        if (std::exchange(attachmentMark_, false)) {
            flush();
            text("\uFFFC");
            return;
        }
        if (raw && value == ';' && group().destination == Destination::fontTable) {
            // Decoding comes first: finishFont() closes the entry, and the name would have nowhere
            // to go after that.
            flush();
            finishFont();
            return;
        }
        if (raw && value < 0x20 && value != '\t') return;
        pending_.push_back(static_cast<char>(value));
    }

    void finishFont() {
        if (fontInTable_) fonts_[*fontInTable_].name = trimmed(fonts_[*fontInTable_].name);
        fontInTable_.reset();
        ++fontTableVersion_;
    }

    void unicode(int parameter) {
        // Values above 32767 are written negative, as signed 16-bit numbers.
        uint32_t unit = parameter < 0 ? static_cast<uint32_t>(parameter + 65536) : static_cast<uint32_t>(parameter);
        if (unit > 0xFFFF) unit = 0xFFFD;
        if (isLead(unit)) {
            text("");  // an earlier lead without its pair
            lead_ = static_cast<char16_t>(unit);
        } else if (isTrail(unit) && lead_) {
            char16_t pair[2] = {*lead_, static_cast<char16_t>(unit)};
            // Cleared before the call, as text() would put U+FFFD in front for a lead still
            // waiting.
            lead_.reset();
            text(Unicode::fromUTF16(std::u16string_view(pair, 2)));
        } else if (isTrail(unit)) {
            text("\uFFFD");  // a second half without its first
        } else {
            auto single = static_cast<char16_t>(unit);
            text(Unicode::fromUTF16(std::u16string_view(&single, 1)));
        }
        skipCount_ = static_cast<size_t>(group().unicodeSkip);
    }

    // The bytes read since the last other token, decoded in the code page of the font they are in.
    void flush() {
        if (pending_.empty()) return;
        std::string bytes = std::exchange(pending_, {});
        text(decode(codePage(), bytes));
    }

    int codePage() {
        std::optional<int> font;
        // A font's name is decoded in the charset of that very entry, not of the group's font.
        if (group().destination == Destination::fontTable) {
            font = fontInTable_;
        } else {
            font = group().font >= 0 ? group().font : defaultFont_;
        }
        auto entry = font ? fonts_.find(*font) : fonts_.end();
        if (entry != fonts_.end())
            if (auto codePage = codePageOfCharset(entry->second.charset)) return *codePage;
        // A font number without an entry and a charset without a page of its own both end here.
        return ansiCodePage_;
    }

    std::string decode(int codePage, std::string_view bytes) {
        auto found = converters_.find(codePage);
        // A failed opening is kept too, as a null converter, so the names are tried once per page.
        if (found == converters_.end()) found = converters_.emplace(codePage, openConverter(codePage)).first;
        UConverter* converter = found->second ? found->second.get() : nullptr;
        // The test for the default page stops the recursion: if even that page has no converter,
        // each byte becomes a question mark.
        if (!converter) return codePage == defaultCodePage ? std::string(bytes.size(), '?') : decode(defaultCodePage, bytes);
        // One unit per byte and a terminator is the first guess; on overflow ICU reports the
        // length it needs, and the second call fits.
        std::u16string units(bytes.size() + 1, u'\0');
        auto convert = [&] {
            UErrorCode status = U_ZERO_ERROR;
            int32_t length = ucnv_toUChars(converter, units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                                           static_cast<int32_t>(bytes.size()), &status);
            return std::pair(status, length);
        };
        auto [status, length] = convert();
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            units.resize(static_cast<size_t>(length) + 1);
            std::tie(status, length) = convert();
        }
        // A failed conversion gives one U+FFFD for the whole piece, whatever its length.
        if (U_FAILURE(status)) return "\uFFFD";
        units.resize(static_cast<size_t>(length));
        return Unicode::fromUTF16(units);
    }

    void text(std::string_view piece) {
        std::string value;
        // A lead still waiting when other text arrives has lost its pair. This is why text("") is
        // enough to write it off.
        if (lead_) {
            value = "\uFFFD";
            lead_.reset();
        }
        for (char c : piece)
            if (c != '\0') value.push_back(c);
        if (value.empty()) return;
        Group& g = group();
        switch (g.destination) {
            case Destination::text: buffer_ += value; break;
            case Destination::fontTable:
                if (fontInTable_) fonts_[*fontInTable_].name += value;
                ++fontTableVersion_;
                break;
            case Destination::fieldInstruction: instruction_ += value; break;
            case Destination::skip: break;
        }
    }

    // The text read since the last change of looks becomes part of a run.
    void commit() {
        if (buffer_.empty()) return;
        const Group& g = group();
        // The default font is put in here, so text under no \f and text under \f with the default
        // number can share a key.
        RunKey key{g.font >= 0 ? std::optional(g.font) : defaultFont_,
                   fontTableVersion_,
                   g.halfPoints,
                   g.bold,
                   g.italic,
                   g.underline,
                   g.strike,
                   g.link.get()};
        size_t units = Unicode::utf16Length(buffer_);
        // Extending the last run copies no names and adds nothing to attributeBytes_. runs_ is
        // tested first, since lastKey_ means nothing before the first run.
        if (!runs_.empty() && key == lastKey_) {
            runs_.back().length += units;
        } else {
            auto font = key.font ? fonts_.find(*key.font) : fonts_.end();
            const std::string* fontName = font != fonts_.end() && !font->second.name.empty() ? &font->second.name : nullptr;
            attributeBytes_ += (fontName ? fontName->size() : 0) + (g.link ? g.link->size() : 0);
            if (attributeBytes_ > maxAttributeBytes) throw RTFError("RTF has more styled runs than can be read");
            TextAttributes a;
            if (fontName) a.fontName = *fontName;
            // \fs27 is 13.5 points.
            if (g.halfPoints) a.fontSize = *g.halfPoints / 2.0;
            a.bold = g.bold;
            a.italic = g.italic;
            a.underline = g.underline;
            a.strike = g.strike;
            if (g.link) a.link = *g.link;
            runs_.push_back({units, std::move(a)});
            lastKey_ = key;
        }
        // Text and run lengths grow together, so the constructor called in read() finds runs that
        // cover the whole text.
        text_ += buffer_;
        buffer_.clear();
    }

    // A view: the input has to outlive the reader.
    std::string_view in_;
    size_t at_ = 0;
    std::vector<Group> groups_;
    std::map<int, Font> fonts_;
    std::optional<int> fontInTable_;
    std::optional<int> defaultFont_;
    int ansiCodePage_ = defaultCodePage;
    std::map<int, Converter> converters_;
    std::string pending_;         // code-page bytes not yet decoded
    std::optional<char16_t> lead_;  // the first half of a surrogate pair written as two \u
    size_t skipCount_ = 0;
    bool ignorable_ = false;       // \* seen: the next destination may be left aside
    bool attachmentMark_ = false;  // the next character stands for the attachment just read
    std::string instruction_;
    uint64_t fontTableVersion_ = 0;
    std::string buffer_;  // text not yet in a run
    std::string text_;
    std::vector<TextRun> runs_;
    RunKey lastKey_;
    size_t attributeBytes_ = 0;
};

// Writes ASCII only. The space or line break after a control word ends it and is not read back as
// text.
void appendEscaped(std::string& out, std::u16string_view units, bool inFontName) {
    for (char16_t unit : units) {
        if (unit == '\\' || unit == '{' || unit == '}') {
            out.push_back('\\');
            out.push_back(static_cast<char>(unit));
        } else if (unit == '\n') {
            out += "\\par\n";
        } else if (unit == '\t') {
            out += "\\tab ";
        } else if (unit == u'\u2028') {
            out += "\\line ";
        } else if (unit >= 0x20 && unit < 0x7F && !(inFontName && unit == ';')) {
            out.push_back(static_cast<char>(unit));
        } else {
            out += "\\u" + std::to_string(static_cast<int16_t>(unit)) + " ";
        }
    }
}

std::optional<int> halfPoints(std::optional<double> size) {
    if (!size || !std::isfinite(*size) || *size <= 0) return std::nullopt;
    // 13.5 points give 27; the cap comes before the rounding so that huge sizes fit an int.
    return static_cast<int>(std::lround(std::min(*size * 2, 32767.0)));
}

}  // namespace

AttributedText read(std::string_view rtf) { return Reader(rtf).read(); }

// The body is built first, because the font table in front of it is filled by the runs as they
// come by.
std::string write(const AttributedText& text) {
    std::vector<std::string> fonts;
    auto fontNumber = [&](const std::string& name) {
        auto found = std::find(fonts.begin(), fonts.end(), name);
        if (found == fonts.end()) found = fonts.insert(fonts.end(), name);
        // The position in the list is the font's number, used by \f in the body and in the table
        // alike.
        return found - fonts.begin();
    };
    std::u16string units = Unicode::toUTF16(text.text());
    std::string body;
    size_t at = 0;
    for (const TextRun& run : text.runs()) {
        const TextAttributes& a = run.attributes;
        std::string controls;
        if (a.fontName) controls += "\\f" + std::to_string(fontNumber(*a.fontName));
        if (auto size = halfPoints(a.fontSize)) controls += "\\fs" + std::to_string(*size);
        if (a.bold) controls += "\\b";
        if (a.italic) controls += "\\i";
        if (a.underline) controls += "\\ul";
        if (a.strike) controls += "\\strike";
        // A group of its own keeps the looks from reaching the next run. The space ends the last
        // control word; a run without controls gets none, since it would be read as text.
        std::string piece = "{" + controls + (controls.empty() ? "" : " ");
        appendEscaped(piece, std::u16string_view(units).substr(at, run.length), false);
        piece += "}";
        at += run.length;
        if (a.link) {
            std::string address;
            // A quote would end the quoted address early, so it is percent-encoded.
            for (char c : *a.link) address += c == '"' ? std::string("%22") : std::string(1, c);
            std::string field = "{\\field{\\*\\fldinst{HYPERLINK \"";
            appendEscaped(field, Unicode::toUTF16(address), false);
            // The instruction comes before the result, the order in which the reader passes the
            // link on.
            piece = field + "\"}}{\\fldrslt " + piece + "}}";
        }
        body += piece;
    }
    std::string out = "{\\rtf1\\ansi\\ansicpg1252\\uc0\n{\\fonttbl";
    for (size_t i = 0; i < fonts.size(); ++i) {
        out += "{\\f" + std::to_string(i) + "\\fnil\\fcharset0 ";
        appendEscaped(out, Unicode::toUTF16(fonts[i]), true);
        out += ";}";
    }
    return out + "}\n" + body + "}";
}

}  // namespace velloran::RTF
