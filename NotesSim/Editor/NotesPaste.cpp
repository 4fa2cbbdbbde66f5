/*
 * Turns pasteboard items into editor text with attribute runs and attachments, and carries a
 * character style to and from the pasteboard as RTF. content() reads the items in order through
 * read(), which picks one representation of each, and then adjusts the joined text as NotesGuesses
 * and NotesFaults say. Pictures come before HTML and RTF, and plain text is the last resort;
 * matching the style reduces whichever text there is to the typing attributes. styleItem() and
 * style() form a pair: the first writes a one-letter RTF text, the second reads the attributes of
 * its first run.
 */
#include "NotesSim/Editor/NotesPaste.h"

#include "Platform/Image/ImageCodec.h"
#include "Platform/Text/RTF.h"
#include "Platform/UUID.h"
#include "Platform/Unicode.h"

namespace velloran::NotesPaste {

namespace {

// The bytes of one type as a string; none when the item lacks the type, which differs from a type
// that is there with no bytes.
std::optional<std::string> valueOf(const PasteboardItem& item, std::string_view type) {
    auto found = item.values.find(type);
    if (found == item.values.end()) return std::nullopt;
    return std::string(found->second.begin(), found->second.end());
}

// Maps only character attributes, so paragraph styles are left at their defaults. Without
// keepFonts, font name and size stay unset.
ParsedRun characterStyle(const TextAttributes& attributes, bool keepFonts) {
    ParsedRun run;
    // The weight packs two flags into one number: 1 is bold, 2 is italic, 3 is both. With neither
    // it stays unset instead of becoming 0.
    if (attributes.bold || attributes.italic) run.fontWeight = attributes.bold && attributes.italic ? 3 : attributes.bold ? 1 : 2;
    run.underlined = attributes.underline;
    run.strikethrough = attributes.strike;
    run.link = attributes.link;
    if (keepFonts) {
        run.fontName = attributes.fontName;
        run.pointSize = attributes.fontSize;
    }
    return run;
}

EditorBuffer fromRTF(const std::string& rtf, bool keepFonts) {
    AttributedText text = RTF::read(rtf);
    ParsedNote note{text.text(), {}};
    for (const auto& run : text.runs()) {
        ParsedRun converted = characterStyle(run.attributes, keepFonts);
        // characterStyle() sets no length, so it is copied here; the runs must cover the text for
        // the buffer built from them.
        converted.length = static_cast<int64_t>(run.length);
        note.runs.push_back(converted);
    }
    return EditorBuffer(note);
}

// Whether the HTML's body ends with the closing tag of a block element.
bool endsWithBlock(std::string_view html) {
    // Whatever follows the body's closing tag is cut off first, then white space:
    // "<body><p>a</p>\n</body></html>" is tested as "<body><p>a</p>" and counts as ending with a
    // block.
    auto end = html.rfind("</body>");
    auto content = Unicode::trimWhiteSpace(html.substr(0, end == std::string_view::npos ? html.size() : end));
    for (std::string_view tag : {"</p>", "</h1>", "</h2>", "</h3>", "</h4>", "</h5>", "</h6>", "</pre>",
                                 "</blockquote>", "</ul>", "</ol>", "</table>", "</div>", "</li>"})
        if (content.ends_with(tag)) return true;
    return false;
}

// The attributes of a line feed that ends the body: those of its last character, but a line feed stands for
// no attachment.
ParsedRun lineFeedStyle(const EditorBuffer& body) {
    if (body.length() == 0_u16) return {};
    ParsedRun run = body.attributesAt(body.length() - 1_u16);
    run.attachmentID.reset();
    run.attachmentUTI.reset();
    // EditorBuffer gets the text separately from this run, which serves only as its style.
    run.length = 0;
    return run;
}

// One item as Paste reads it; none when it holds nothing Notes takes.
std::optional<PastedContent> read(const PasteboardItem& item, const ParsedRun& typing, bool matchStyle,
                                  const NotesGuesses& guesses, const NotesFaults& faults) {
    auto plain = [&](const std::string& text) { return PastedContent{EditorBuffer(Unicode::toUTF16(text), typing), {}}; };
    auto html = valueOf(item, PasteboardType::html);
    auto rtf = valueOf(item, PasteboardType::rtf);
    // Matching the style never looks at pictures. HTML and RTF are still parsed, but only their
    // text is kept.
    if (matchStyle) {
        if (auto text = valueOf(item, PasteboardType::plainText)) return plain(*text);
        if (html) return plain(HTMLImport::parse(*html).body.text);
        if (rtf) return plain(RTF::read(*rtf).text());
        return std::nullopt;
    }
    for (auto type : {PasteboardType::png, PasteboardType::jpeg, PasteboardType::tiff}) {
        auto bytes = valueOf(item, type);
        if (!bytes) continue;
        // The whole item yields nothing, even if it also holds text.
        if (faults.neverShowImage) return std::nullopt;
        try {
            StorableImage image = ImageCodec::storable(*bytes);
            std::string identifier = newUUIDString();
            std::string extension = image.type.preferredFilenameExtension.value_or("png");
            ImportedAttachment attachment{identifier, image.type.identifier,
                                          MediaSpec{newUUIDString(), "Pasted Graphic." + extension,
                                                    std::vector<uint8_t>(image.bytes.begin(), image.bytes.end())},
                                          {}};
            // The attachment's character keeps the typing attributes and is tied to the attachment
            // by the shared identifier.
            ParsedRun run = typing;
            run.attachmentID = identifier;
            run.attachmentUTI = image.type.identifier;
            return PastedContent{EditorBuffer(u"\uFFFC", run), {std::move(attachment)}};
        } catch (const ImageError&) {
            // Bytes that are no picture: the item's other types may still hold something.
        }
    }
    auto fromHTML = [&] {
        ImportedBody imported = HTMLImport::parse(*html);
        // HTMLImport puts line feeds between lines and none after the last one, so the feed for a
        // closing block is added here.
        EditorBuffer body(imported.body);
        // An empty paragraph alone is an empty line too.
        if (guesses.pastedBlockEndsItsLine && imported.lines > 0 && endsWithBlock(*html))
            body.replace({body.length(), 0_u16}, EditorBuffer(u"\n", lineFeedStyle(body)));
        return PastedContent{std::move(body), std::move(imported.attachments)};
    };
    // RTF is preferred only when the guess says so and the item has some.
    if (html && (guesses.pasteReadsHTMLFirst || !rtf)) return fromHTML();
    if (rtf) {
        try {
            return PastedContent{fromRTF(*rtf, guesses.pasteKeepsFonts), {}};
        } catch (const RTFError&) {
            // RTF that cannot be read falls back to HTML, and without HTML to the plain text
            // below.
            if (html) return fromHTML();
        }
    }
    if (auto text = valueOf(item, PasteboardType::plainText)) return plain(*text);
    return std::nullopt;
}

// Pasted text after its last line feed takes the paragraph attributes of where it lands.
EditorBuffer joinParagraph(const EditorBuffer& body, const ParsedRun& typing) {
    auto lastBreak = body.text().rfind(u'\n');
    // For "a\nb" the last break is at 1 and start is 2: "a\n" keeps its styles and "b" takes the
    // paragraph attributes. Without a line feed start is 0 and the whole text takes them; after a
    // final line feed nothing is left to restyle.
    UTF16Offset start = lastBreak == std::u16string::npos ? 0_u16 : UTF16Offset(lastBreak + 1);
    EditorBuffer out = body.slice({0_u16, start});
    out.replace({start, 0_u16}, body.slice({start, body.length() - start}).restyled([&](ParsedRun& run) {
        run.styleType = typing.styleType;
        run.indent = typing.indent;
        run.checklistDone = typing.checklistDone;
        run.blockQuote = typing.blockQuote;
    }));
    return out;
}

}  // namespace

PastedContent content(const std::vector<PasteboardItem>& items, const ParsedRun& typing, bool matchStyle,
                      const NotesGuesses& guesses, const NotesFaults& faults) {
    PastedContent out;
    for (const auto& item : items) {
        auto read = NotesPaste::read(item, typing, matchStyle, guesses, faults);
        if (read) {
            // Items are appended directly, with no separator between them.
            out.body.replace({out.body.length(), 0_u16}, read->body);
            for (auto& attachment : read->attachments) out.attachments.push_back(std::move(attachment));
        }
        // The first item ends the loop even when it could not be read; later items are not tried
        // in its place.
        if (!guesses.pasteTakesEveryItem) break;
    }
    if (guesses.pastedLineJoinsParagraph) out.body = joinParagraph(out.body, typing);
    if (faults.dropTrailingSpaces) {
        // Works on the joined text, so it can trim across items. Only U+0020 is dropped, not line
        // feeds or other white space.
        UTF16Offset end = out.body.length();
        while (end > 0_u16 && out.body.text()[end.index() - 1] == u' ') --end;
        out.body = out.body.slice({0_u16, end});
    }
    return out;
}

PasteboardItem styleItem(const ParsedRun& run) {
    TextAttributes attributes;
    // The reverse of characterStyle(): weight 3 sets both flags, and an unset weight sets neither.
    attributes.bold = run.fontWeight == 1 || run.fontWeight == 3;
    attributes.italic = run.fontWeight == 2 || run.fontWeight == 3;
    attributes.underline = run.underlined;
    attributes.strike = run.strikethrough;
    attributes.fontName = run.fontName;
    attributes.fontSize = run.pointSize;
    // RTF needs some text to carry attributes, so one letter stands in; style() ignores it.
    std::string rtf = RTF::write(AttributedText("x", attributes));
    PasteboardItem item;
    item.values.emplace(PasteboardType::characterStyle, std::vector<uint8_t>(rtf.begin(), rtf.end()));
    return item;
}

std::optional<ParsedRun> style(const std::vector<PasteboardItem>& items) {
    if (items.empty()) return std::nullopt;
    // The type that styleItem() writes is preferred, with ordinary RTF as the second choice. Only
    // the first item is considered.
    auto rtf = valueOf(items.front(), PasteboardType::characterStyle);
    if (!rtf) rtf = valueOf(items.front(), PasteboardType::rtf);
    if (!rtf) return std::nullopt;
    try {
        AttributedText text = RTF::read(*rtf);
        if (text.runs().empty()) return std::nullopt;
        // Fonts are kept here whatever pasteKeepsFonts says, since they belong to a copied style.
        return characterStyle(text.runs().front().attributes, true);
    } catch (const RTFError&) {
        return std::nullopt;
    }
}

}  // namespace velloran::NotesPaste
