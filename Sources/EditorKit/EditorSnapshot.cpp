/*
 * Finds lines in the captured text of a note body and asks accessibility for the styles, bounds
 * and RTF of its ranges. The line methods work on the captured UTF-16 units alone and need no
 * request. Style questions go through sessionAttributed(), which checks the range, looks in the
 * cache shared by copies of the snapshot, and only then asks; its runs then answer everything from
 * a list prefix to headings and style coverage. Bounds and RTF are requested anew at each call. An
 * answer that carries text is checked against the capture, by length or by content, before it is
 * used.
 */
#include "EditorKit/EditorSnapshot.h"

#include <algorithm>
#include <cmath>

#include "EditorLogic/ParagraphStyleName.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/Text/AttributedText.h"
#include "Platform/Text/FontCatalogue.h"
#include "Platform/Text/RTF.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {


// Each of these is a single UTF-16 unit, so lines can be scanned without decoding surrogate pairs.
// A carriage return with its line feed is joined into one line end by lineRange().
bool isLineTerminator(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x85 || c == 0x2028 || c == 0x2029; }

UTF16Offset utf16Length(const std::string& text) { return UTF16Offset(Unicode::utf16Length(text)); }

// The attributes at the first character of an attributed text; none when no run covers it.
const SessionDict* firstAttributes(const SessionAttributedText& text) {
    // The end test passes over an empty run at 0, which covers no character. The pointer leads
    // into the given text and holds only as long as that text does.
    for (const auto& run : text.runs)
        if (run.range.location <= 0_u16 && run.range.end() > 0_u16) return &run.attributes;
    return nullptr;
}

const SessionValue* firstAttribute(const SessionAttributedText& text, std::string_view name) {
    const auto* attributes = firstAttributes(text);
    return attributes ? member(*attributes, name) : nullptr;
}

// Cuts a range out of an attributed text and counts its runs from the start of the cut. For range
// {5, 4}, a run {3, 4} is clipped to 5..7 and becomes {0, 2}; a run that only touches the range
// has start equal to end and is dropped.
SessionAttributedText substring(const SessionAttributedText& whole, UTF16Range range) {
    SessionAttributedText out{Unicode::utf16Slice(whole.text, range.location.index(), range.length.index()), {}};
    for (const auto& run : whole.runs) {
        UTF16Offset start = std::max(run.range.location, range.location);
        UTF16Offset end = std::min(run.range.end(), range.end());
        if (start < end) out.runs.push_back({{start - range.location, end - start}, run.attributes});
    }
    return out;
}

// Any number but 0 counts as set; a missing value or one of another kind is false.
bool isTrue(const SessionValue* value) {
    auto number = value ? value->number() : std::nullopt;
    return number && *number != 0;
}

// Lowercased because sessionHasInlineStyle() searches it for lowercase words. A missing font, or a
// name that is not text, gives an empty string, in which no such word is found.
std::string fontName(const SessionDict& attributes) {
    const auto* font = member(attributes, "AXFont");
    const auto* dict = font ? font->as<SessionDict>() : nullptr;
    const auto* name = dict ? member(*dict, "AXFontName") : nullptr;
    return name && name->text() ? Unicode::asciiLowercased(*name->text()) : std::string();
}

// The scripts whose glyphs have no italic form: CJK radicals to unified ideographs, Hangul, CJK
// compatibility ideographs and forms, full- and half-width forms, and the supplementary ideographs.
bool lacksItalicForm(char32_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x2FA1F);
}

// Whether a run's text shows something the style can be seen on.
bool showsStyle(std::string_view style, std::u16string_view units) {
    bool italic = style == "italic";
    for (size_t at = 0; at < units.size(); ++at) {
        char32_t c = units[at];
        bool pair = c >= 0xD800 && c <= 0xDBFF && at + 1 < units.size() && units[at + 1] >= 0xDC00 && units[at + 1] <= 0xDFFF;
        // Joins a surrogate pair and steps over its low half: D840 DC00 gives 0x10000 + (0x40 <<
        // 10) + 0 = 0x20000, which lacksItalicForm() counts as an ideograph. The halves taken
        // singly would match none of its ranges.
        if (pair) c = 0x10000 + ((c - 0xD800) << 10) + (units[++at] - 0xDC00);
        // One character settles it, so a run mixing Latin letters with ideographs still counts for
        // italic.
        if (!Unicode::isWhiteSpace(c) && !(italic && lacksItalicForm(c))) return true;
    }
    return false;
}

}  // namespace

UTF16Range EditorSnapshot::lineRange() const { return lineRange(text.units(), selection.location); }

// Scans from the position back to just after the previous terminator and on to the next one. In
// "ab\r\ncd", position 1 gives {0, 4} and position 5 gives {4, 2}. A position past the end is
// clamped; at the end of "ab\n" it gives the empty line {3, 0}.
UTF16Range EditorSnapshot::lineRange(std::u16string_view units, UTF16Offset position) {
    auto caret = std::clamp(position, 0_u16, UTF16Offset(units.size())).index();
    size_t start = caret;
    while (start > 0 && !isLineTerminator(units[start - 1])) --start;
    size_t end = caret;
    while (end < units.size() && !isLineTerminator(units[end])) ++end;
    if (end < units.size()) {
        bool crlf = units[end] == u'\r' && end + 1 < units.size() && units[end + 1] == u'\n';
        end += crlf ? 2 : 1;
    }
    return {UTF16Offset(start), UTF16Offset(end - start)};
}

// Counts from the start of the selection: at 5 in "ab\r\ncd" the line starts at 4, so the result
// is 1.
UTF16Offset EditorSnapshot::lineCaret() const { return selection.location - lineRange().location; }

// Both loops stop where begin meets end, so a line that is only a terminator gives an empty
// string. Blanks at either end stay.
std::string EditorSnapshot::currentLine() const {
    auto line = lineRange();
    auto units = text.units().substr(line.location.index(), line.length.index());
    size_t begin = 0, end = units.size();
    while (begin < end && isLineTerminator(units[begin])) ++begin;
    while (end > begin && isLineTerminator(units[end - 1])) --end;
    return Unicode::fromUTF16(units.substr(begin, end - begin));
}

bool EditorSnapshot::isComposing() const { return !markedRange || !markedRange->isEmpty(); }

// The text comes last, as it may itself contain a bar. The marked range and inTable are not part
// of it, so a change in those alone leaves the signature the same.
std::string EditorSnapshot::signature() const {
    return uuid + "|" + std::to_string(selection.location.value()) + "|" + std::to_string(selection.length.value()) + "|" + text.utf8();
}

std::optional<std::string> EditorSnapshot::sessionListPrefix() const {
    UTF16Offset length = text.length();
    if (length == 0_u16) return std::nullopt;
    try {
        // Samples the first character of the caret's line. On the empty line after "ab\n" the line
        // starts at 3, past the last character, so the sample moves back to 2, the line break
        // before it.
        auto sample = sessionAttributed({std::min(lineRange().location, std::max(length - 1_u16, 0_u16)), 1_u16});
        const auto* prefix = firstAttribute(sample, "AXListItemPrefix");
        if (!prefix) return std::nullopt;
        // The prefix is accepted as attributed or as plain text; any other kind counts as none, as
        // does a failed read below.
        if (const auto* attributedPrefix = prefix->as<SessionAttributedText>()) return attributedPrefix->text;
        if (const auto* plain = prefix->text()) return *plain;
        return std::nullopt;
    } catch (const VelloranError&) {
        return std::nullopt;
    }
}

int64_t EditorSnapshot::sessionBlockQuoteLevel() const {
    UTF16Offset length = text.length();
    if (length == 0_u16) return 0;
    try {
        auto sample = sessionAttributed({std::min(lineRange().location, std::max(length - 1_u16, 0_u16)), 1_u16});
        const auto* level = firstAttribute(sample, "AXBlockQuoteLevel");
        auto number = level ? level->number() : std::nullopt;
        // A fraction is cut off. No quote, a value that is not a number and a failed read all give
        // 0 and cannot be told apart.
        return number ? static_cast<int64_t>(*number) : 0;
    } catch (const VelloranError&) {
        return 0;
    }
}

std::optional<std::string> EditorSnapshot::sessionParagraphStyle() const {
    UTF16Offset length = text.length();
    UTF16Offset start = lineRange().location;
    // On an empty last line this is 0: in "ab\n" with the caret at 3, min(1, 3 - 3) = 0. The
    // sample is then empty and the answer none, where sessionListPrefix() would step back a
    // character.
    UTF16Offset sampleLength = std::min(1_u16, length - std::min(length, start));
    try {
        auto sample = sessionAttributed({start, sampleLength});
        if (sample.text.empty()) return std::nullopt;
        const auto* name = firstAttribute(sample, "AXStyleName");
        if (!name || !name->text()) return std::nullopt;
        // Normalized here, while sessionStyledLines() hands names over as read; the two are not
        // comparable as they stand.
        return ParagraphStyleName::normalized(*name->text());
    } catch (const VelloranError&) {
        return std::nullopt;
    }
}

void EditorSnapshot::validate(UTF16Range range, const UTF16Text& text) {
    UTF16Offset length = text.length();
    // The length is compared with what remains after the location, so no sum can overflow. In a
    // text of 10, {10, 0} passes and {8, 3} fails, since 3 > 2.
    if (range.location < 0_u16 || range.length < 0_u16 || range.location > length || range.length > length - range.location)
        throw VelloranError::invalidArgument("正文选区已变化，请重新选择。");
}

bool EditorSnapshot::sessionInLink() const {
    UTF16Offset length = text.length();
    if (length == 0_u16) return true;
    try {
        // Looks at the character before the caret: caret 5 samples 4, and caret 0 samples 0. An
        // empty text or a failed read answers true, so false means that a character was read and
        // carries no link.
        auto sample = sessionAttributed({std::max(std::min(length - 1_u16, selection.location - 1_u16), 0_u16), 1_u16});
        return firstAttribute(sample, "AXLink") != nullptr;
    } catch (const VelloranError&) {
        return true;
    }
}

// Makes at most two requests: for the range itself, then for the whole body, from which the range
// is cut. Only the requested range is cached, and a failure is not, so the next call asks again.
// The reference leads into a std::map, so later insertions leave it valid.
const SessionAttributedText& EditorSnapshot::sessionAttributed(UTF16Range range) const {
    validate(range, text);
    auto key = std::pair(range.location, range.length);
    if (auto cached = styles->ranges.find(key); cached != styles->ranges.end()) return cached->second;
    auto exact = accessibility->parameterizedAttribute(element, "AXAttributedStringForRange", range);
    if (exact.ok()) {
        if (const auto* answer = exact.value().as<SessionAttributedText>(); answer && utf16Length(answer->text) == range.length)
            return styles->ranges[key] = *answer;
    }
    auto whole = accessibility->parameterizedAttribute(element, "AXAttributedStringForRange", UTF16Range{0_u16, text.length()});
    if (whole.ok()) {
        // The whole text must match the capture exactly, because the range is cut from it by
        // captured offsets; a body edited since would yield the styles of other characters.
        if (const auto* answer = whole.value().as<SessionAttributedText>(); answer && answer->text == text.utf8())
            return styles->ranges[key] = substring(*answer, range);
    }
    throw VelloranError::readFailed("无法读取正文样式。请重新选择正文后再试。");
}

std::vector<StyledLine> EditorSnapshot::sessionStyledLines() const {
    auto units = text.units();
    auto length = text.length();
    if (length == 0_u16) return {};
    const auto& runs = sessionAttributed({0_u16, length}).runs;
    std::vector<StyledLine> lines;
    auto run = runs.begin();
    // Walks lines and runs forward together, which relies on the runs being in text order. A final
    // terminator adds no empty line after it: "ab\n" gives the single line {0, 3}.
    for (UTF16Offset offset; offset < length;) {
        auto line = lineRange(units, offset);
        offset = std::max(line.end(), offset + 1_u16);
        while (run != runs.end() && run->range.end() <= line.location) ++run;
        std::optional<std::string> styleName;
        // A run that starts after the line's first character does not name its style; it is kept
        // for the lines that follow.
        if (run != runs.end() && run->range.location <= line.location) {
            const auto* name = member(run->attributes, "AXStyleName");
            if (name && name->text()) styleName = *name->text();
        }
        auto lineText = units.substr(line.location.index(), line.length.index());
        lines.push_back({line, Unicode::fromUTF16(lineText), std::move(styleName)});
    }
    return lines;
}

std::vector<EditorHeading> EditorSnapshot::sessionHeadings() const {
    std::vector<EditorHeading> found;
    for (const auto& line : sessionStyledLines()) {
        auto level = line.styleName ? ParagraphStyleName::headingLevel(*line.styleName) : std::nullopt;
        // The range keeps the terminator and the blanks trimmed from the title. A blank line in a
        // heading style is still listed, with an empty title.
        if (level) found.push_back({Unicode::trimWhiteSpace(line.text), *level, line.range});
    }
    return found;
}

SessionRect EditorSnapshot::sessionBounds(UTF16Range range) const {
    validate(range, text);
    auto answer = accessibility->parameterizedAttribute(element, "AXBoundsForRange", range);
    const auto* rect = answer.ok() ? answer.value().as<SessionRect>() : nullptr;
    if (!rect || !std::isfinite(rect->width) || !std::isfinite(rect->height))
        throw VelloranError::readFailed("无法定位正文选区。");
    return *rect;
}

std::string EditorSnapshot::sessionCharacterStyleRTF(UTF16Offset index, const std::optional<std::string>& adding) const {
    // The index must lie before the end of the text: at the end, a length of 1 fails validation.
    auto sample = sessionAttributed({index, 1_u16});
    const auto* attributes = firstAttributes(sample);
    const auto* font = attributes ? member(*attributes, "AXFont") : nullptr;
    const auto* fontDict = font ? font->as<SessionDict>() : nullptr;
    const auto* name = fontDict ? member(*fontDict, "AXFontName") : nullptr;
    const auto* size = fontDict ? member(*fontDict, "AXFontSize") : nullptr;
    // The size test below is written as a negation so that NaN is refused along with 0 and
    // negative sizes.
    auto points = size ? size->number() : std::nullopt;
    // Only a font that exists carries the look on; a stand-in would change it.
    if (!name || !name->text() || !FontCatalogue::face(*name->text()) || !points || !(*points > 0))
        throw VelloranError::readFailed("无法保留后续输入的字体，已取消转换。");
    return styleRTF(*attributes, adding == "italic" ? std::optional(true) : std::nullopt, std::nullopt);
}

bool EditorSnapshot::sessionHasInlineStyle(std::string_view style, UTF16Range range) const {
    auto sample = sessionAttributed(range);
    // Every run must carry the style, blanks and attachments included, unlike in
    // sessionCoverage(). Errors of sessionAttributed() pass through to the caller.
    bool answer = !sample.text.empty();
    for (const auto& run : sample.runs) {
        if (style == "strike") {
            answer = answer && isTrue(member(run.attributes, "AXStrikethrough"));
        } else if (style == "bold") {
            auto name = fontName(run.attributes);
            // Parts of words match too, so "semibold" is bold, and "boldoblique" is both bold and
            // italic.
            answer = answer && (name.find("bold") != std::string::npos || name.find("emphasized") != std::string::npos);
        } else if (style == "italic") {
            auto name = fontName(run.attributes);
            answer = answer && (name.find("italic") != std::string::npos || name.find("oblique") != std::string::npos);
        } else {
            answer = false;
        }
    }
    return answer;
}

std::vector<StyledRun> EditorSnapshot::sessionRuns(UTF16Range range) const {
    std::vector<StyledRun> out;
    sessionEachRun(range, [&](UTF16Range run, std::u16string_view, const SessionDict& attributes) { out.push_back({run, attributes}); });
    return out;
}

void EditorSnapshot::sessionEachRun(UTF16Range range,
                             const std::function<void(UTF16Range, std::u16string_view, const SessionDict&)>& visit) const {
    const auto& sample = sessionAttributed(range);
    // Once per reading: slicing the UTF-8 text run by run would convert all of it for every run.
    auto units = Unicode::toUTF16(sample.text);
    for (const auto& run : sample.runs) {
        // Run ranges count from the start of the sample, so the visitor gets them moved by
        // range.location: for range {10, 5}, run {2, 3} is reported as {12, 3}. The text view
        // points into a local buffer and must not be kept after the visit.
        auto runText = std::u16string_view(units).substr(run.range.location.index(), run.range.length.index());
        if (runText == u"\uFFFC") continue;  // an attachment
        visit({run.range.location + range.location, run.range.length}, runText, run.attributes);
    }
}

// The word given to read() decides which runs count, while `style` decides whether they are
// styled. With "abc" bold, then blanks and "de" plain, the blanks are left out and the result is
// not all, but any.
StyleCoverage EditorSnapshot::sessionCoverage(std::string_view style, UTF16Range range, bool withoutLinks) const {
    // None when no run shows anything the style can be seen on.
    auto read = [&](std::string_view shownBy) -> std::optional<StyleCoverage> {
        StyleCoverage out{true, false};
        bool kept = false;
        sessionEachRun(range, [&](UTF16Range, std::u16string_view runText, const SessionDict& attributes) {
            if ((withoutLinks && has("link", attributes)) || !showsStyle(shownBy, runText)) return;
            kept = true;
            bool styled = has(style, attributes);
            out.all = out.all && styled;
            out.any = out.any || styled;
        });
        if (!kept) return std::nullopt;
        return out;
    };
    auto byLetters = read(style);
    // East Asian text alone still has the slant its font names; without it no press of the command
    // could ever read as done.
    if (!byLetters && style == "italic") byLetters = read("");
    return byLetters.value_or(StyleCoverage{});
}

// A link counts by its presence, whatever its value. sessionHasInlineStyle() searches font names
// with words of its own, so a change here does not reach it.
bool EditorSnapshot::has(std::string_view style, const SessionDict& attributes) {
    if (style == "strike") return isTrue(member(attributes, "AXStrikethrough"));
    if (style == "underline") return isTrue(member(attributes, "AXUnderline"));
    if (style == "link") return member(attributes, "AXLink") != nullptr;
    if (style == "bold") return FontCatalogue::nameSaysBold(fontName(attributes));
    if (style == "italic") return FontCatalogue::nameSaysItalic(fontName(attributes));
    return false;
}

AttributedText EditorSnapshot::sessionRTF(UTF16Range range) const {
    validate(range, text);
    auto answer = accessibility->parameterizedAttribute(element, "AXRTFForRange", range);
    const auto* data = answer.ok() ? answer.value().as<SessionData>() : nullptr;
    if (!data) throw VelloranError::readFailed("无法读取选区样式。");
    auto read = RTF::read(std::string_view(reinterpret_cast<const char*>(data->bytes.data()), data->bytes.size()));
    // Text that differs from the capture means the body has changed, and the styles read would
    // belong to other characters.
    if (read.text() != text.slice(range))
        throw VelloranError::conflict;
    return read;
}

std::string EditorSnapshot::styleRTF(const SessionDict& attributes, std::optional<bool> italic, std::optional<bool> underline) {
    const auto* font = member(attributes, "AXFont");
    const auto* fontDict = font ? font->as<SessionDict>() : nullptr;
    const auto* name = fontDict ? member(*fontDict, "AXFontName") : nullptr;
    const auto* size = fontDict ? member(*fontDict, "AXFontSize") : nullptr;
    if (!name || !name->text() || !size || !size->number()) throw VelloranError::readFailed("无法读取选区字体，已取消。");
    SizedFont sized = resolveFont(*name->text(), *size->number());
    // The weight is passed on, so a bold face is asked for in its bold italic form. Without a
    // value the face keeps its own slant; false asks for an upright one.
    if (italic) sized.face = FontCatalogue::variant(sized.face, sized.face.weight, *italic);
    TextAttributes look;
    look.fontName = std::string(sized.face.name);
    look.fontSize = sized.size;
    // The RTF says with its own words what the face's name says.
    look.bold = sized.face.weight >= FontWeight::semibold;
    look.italic = sized.face.italic;
    // A given false removes the underline; only a missing value falls back to the run's own.
    look.underline = underline.value_or(has("underline", attributes));
    look.strike = has("strike", attributes);
    return RTF::write(AttributedText("x", look));
}

SizedFont EditorSnapshot::resolveFont(std::string_view name, double size) { return {FontCatalogue::resolve(name), size}; }

}  // namespace velloran
