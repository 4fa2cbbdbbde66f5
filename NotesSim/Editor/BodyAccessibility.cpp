/*
 * Describes a range of an editor body in two forms: attributed text for accessibility clients and
 * RTF for export. Both slice the body into runs and resolve each run's font through fontOf, so
 * they agree on family and size. Offsets within a slice count from the start of the range, and the
 * code adds the range's location wherever it reads the whole body.
 */
#include "NotesSim/Editor/BodyAccessibility.h"

#include <string>
#include <vector>

#include "NotesSim/Editor/ListMarkers.h"
#include "Platform/Text/FontCatalogue.h"
#include "Platform/Text/RTF.h"
#include "Platform/Unicode.h"

namespace velloran::BodyAccessibility {

namespace {

struct Font {
    std::string family;
    std::string name;
    double size;
};

// The paragraph style's font in the weight and slant of the run; a stored font name as it stands.
Font fontOf(const ParsedRun& run) {
    SizedFont font = FontCatalogue::notesFont(run.styleType);
    bool bold = run.fontWeight == 1 || run.fontWeight == 3;
    bool italic = run.fontWeight == 2 || run.fontWeight == 3;
    // A run that is italic but not bold keeps the weight of its paragraph style, so a slanted word
    // in a heavier style does not turn lighter.
    if (bold || italic)
        font.face = FontCatalogue::variant(font.face, bold ? FontWeight::bold : font.face.weight, italic);
    double size = run.pointSize.value_or(font.size);
    // A stored name wins over the face worked out above, weight and slant included. If the
    // catalogue does not know it, the name stands in for the family too.
    if (run.fontName) {
        auto known = FontCatalogue::face(*run.fontName);
        return {known ? std::string(known->family) : *run.fontName, *run.fontName, size};
    }
    return {std::string(font.face.family), std::string(font.face.name), size};
}

// Optional keys are left out rather than reported as zero or empty; a block-quote level of 0
// counts as none.
SessionDict attributes(const ParsedRun& run, const std::optional<std::string>& prefix, MenuLanguage language) {
    Font font = fontOf(run);
    SessionDict out{{"AXFont", SessionDict{{"AXFontFamily", font.family}, {"AXFontName", font.name}, {"AXFontSize", font.size}}},
                    {"AXStyleName", std::string(NotesMenus::paragraphStyleName(run.styleType, language))}};
    if (run.underlined) out.emplace("AXUnderline", 1);
    if (run.strikethrough) out.emplace("AXStrikethrough", 1);
    if (run.link) out.emplace("AXLink", *run.link);
    if (run.blockQuote && *run.blockQuote > 0) out.emplace("AXBlockQuoteLevel", *run.blockQuote);
    if (prefix) out.emplace("AXListItemPrefix", *prefix);
    return out;
}

}  // namespace

SessionAttributedText attributedText(const EditorBuffer& body, UTF16Range range, MenuLanguage language) {
    const auto& text = body.text();
    // Each unit's list prefix is its paragraph's, so paragraphs are walked from the start.
    std::vector<std::optional<std::string>> prefixes(text.size());
    // Asked once for each paragraph, in order, even for those before the range, so that markers
    // which depend on earlier paragraphs come out right.
    ListMarkers markers;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find(u'\n', start);
        // The newline belongs to the paragraph it ends: "a\nb" gives units 0 to 1 and then unit 2.
        end = end == std::u16string::npos ? text.size() : end + 1;
        // The marker, followed by a tab (NotesSim's guess).
        auto prefix = markers.next(body.attributesAt(UTF16Offset(start)));
        if (prefix) *prefix += "\t";
        for (size_t index = start; index < end; ++index) prefixes[index] = prefix;
        start = end;
    }

    SessionAttributedText out{Unicode::fromUTF16(text.substr(range.location.index(), range.length.index())),
                              {}};
    for (const auto& placed : body.slice(range).runs()) {
        // A run's units may belong to paragraphs with different prefixes: cut it where they change.
        UTF16Offset start = placed.range.location;
        for (UTF16Offset index = start + 1_u16; index <= placed.range.end(); ++index) {
            auto at = (range.location + index).index();
            // The end is tested first, so the last step always closes the open piece and reads no
            // prefix past the run. For a run over "a\nb\n" with two different prefixes, the cuts
            // come at 2 and 4, giving two pieces of length 2. Neighbouring paragraphs with equal
            // prefixes stay in one piece.
            if (index < placed.range.end() && prefixes[at] == prefixes[at - 1]) continue;
            out.runs.push_back({{start, index - start},
                                attributes(placed.attributes, prefixes[(range.location + start).index()], language)});
            start = index;
        }
    }
    return out;
}

std::string rtf(const EditorBuffer& body, UTF16Range range) {
    AttributedText out;
    for (const auto& placed : body.slice(range).runs()) {
        const ParsedRun& run = placed.attributes;
        Font font = fontOf(run);
        TextAttributes look;
        look.fontName = font.name;
        look.fontSize = font.size;
        look.bold = run.fontWeight == 1 || run.fontWeight == 3;
        look.italic = run.fontWeight == 2 || run.fontWeight == 3;
        look.underline = run.underlined;
        look.strike = run.strikethrough;
        look.link = run.link;
        // Read from the whole body, hence the two locations added together. List prefixes are not
        // part of this text and so do not appear in the RTF.
        auto units = body.text().substr((range.location + placed.range.location).index(), placed.range.length.index());
        out.append(Unicode::fromUTF16(units), look);
    }
    return RTF::write(out);
}

}  // namespace velloran::BodyAccessibility
