/*
 * Turns a stored body, its text with the runs that style it, into HTML. The text is first cut into
 * lines, each holding pieces of the runs that cover it; each piece then becomes inline markup or
 * an attachment's HTML, and the finished line goes into a block. Lists and quotes span several
 * lines, so they grow in a buffer until a line of another kind or the end of the body closes them.
 * No state outlives a call, and the one thing read from outside is a picture's media file.
 */
#include "NotesSim/HTMLRender.h"

#include "Platform/Base64.h"
#include "Platform/FileContents.h"
#include "Platform/Unicode.h"

namespace velloran::HTMLRender {

namespace {

// The most of an attachment's media file read, far above any picture of a note.
constexpr uintmax_t largestMedia = 64 * 1024 * 1024;

const char* const tableUTI = "com.apple.notes.table";
const char* const inlineUTIPrefix = "com.apple.notes.inlinetextattachment.";

struct Segment {
    std::string text;
    ParsedRun run;
};

struct Line {
    std::vector<Segment> segments;
    ParsedRun style;  // the paragraph attributes of its first run
};

// Cuts the text into lines at line feeds, each holding the pieces of the runs that cover it. Text past
// the runs keeps default attributes.
std::vector<Line> lines(const ParsedNote& body) {
    // Run lengths are counted against UTF-16 units, so the cutting is done there and each piece is
    // converted back afterwards.
    std::u16string text = Unicode::toUTF16(body.text);
    std::vector<Line> out(1);
    bool styled = false;
    // Spreads one run over the lines it touches. The piece "a\nb" puts "a" in the current line,
    // opens a new one and puts "b" there, and the next run goes on in that same line.
    auto add = [&](std::u16string_view piece, const ParsedRun& run) {
        size_t start = 0;
        for (;;) {
            size_t end = piece.find(u'\n', start);
            auto part = piece.substr(start, end == std::u16string_view::npos ? end : end - start);
            // A line takes its paragraph attributes from the first run that holds any of it.
            if (!styled && (!part.empty() || end != std::u16string_view::npos)) {
                out.back().style = run;
                styled = true;
            }
            // An empty part adds no segment, so a blank line has none; the trimming at the end
            // relies on that.
            if (!part.empty()) out.back().segments.push_back({Unicode::fromUTF16(part), run});
            if (end == std::u16string_view::npos) break;
            out.emplace_back();
            styled = false;
            start = end + 1;
        }
    };
    size_t at = 0;
    for (const auto& run : body.runs) {
        // Leaving out lengths of zero or less keeps the cast below from turning a negative one
        // into a huge size. A run that reaches past the text is cut to what is left.
        if (at >= text.size() || run.length <= 0) continue;
        size_t length = std::min(static_cast<size_t>(run.length), text.size() - at);
        add(std::u16string_view(text).substr(at, length), run);
        at += length;
    }
    if (at < text.size()) add(std::u16string_view(text).substr(at), ParsedRun{});
    // A final line feed ends the last line rather than starting an empty one.
    if (out.size() > 1 && out.back().segments.empty()) out.pop_back();
    if (out.size() == 1 && out.back().segments.empty()) out.clear();
    return out;
}

// Serves element text and double-quoted attribute values alike, hence the escaped quote.
std::string escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string attachmentHTML(const ParsedRun& run, const std::map<std::string, RenderedAttachment>& attachments) {
    if (!run.attachmentID) return "";
    auto found = attachments.find(*run.attachmentID);
    if (found == attachments.end()) return "";
    const auto& attachment = found->second;
    // Tested before the table and picture cases: an inline attachment shows as its text, wrapped
    // in a link only when it has one.
    if (attachment.typeUTI.starts_with(inlineUTIPrefix)) {
        return attachment.link ? "<a href=\"" + escape(*attachment.link) + "\">" + escape(attachment.text) + "</a>"
                               : escape(attachment.text);
    }
    if (attachment.typeUTI == tableUTI) {
        std::string out = "<table><tbody>";
        for (const auto& row : attachment.tableCells) {
            out += "<tr>";
            for (const auto& cell : row) out += "<td>" + escape(cell) + "</td>";
            out += "</tr>";
        }
        return out + "</tbody></table>";
    }
    if (!attachment.file) return "";
    auto bytes = FileContents::read(*attachment.file, largestMedia);
    if (!bytes) return "";
    // Only JPEG and PNG are embedded, as a data URL; another type gives nothing even when its file
    // was read.
    std::string type = attachment.typeUTI == "public.jpeg" ? "jpeg" : attachment.typeUTI == "public.png" ? "png" : "";
    if (type.empty()) return "";
    return "<img src=\"data:image/" + type + ";base64," + Base64::encode({bytes->begin(), bytes->end()}) + "\">";
}

// Wraps from the inside out. Font weight 1 is bold, 2 italic and 3 both, so a linked run of weight
// 3 gets italic innermost, then bold, then the link around them. An attachment's run ignores its
// own text and styles.
std::string inlineHTML(const Segment& segment, const std::map<std::string, RenderedAttachment>& attachments) {
    const ParsedRun& run = segment.run;
    if (run.attachmentID) return attachmentHTML(run, attachments);
    std::string out = escape(segment.text);
    if (run.fontWeight == 2 || run.fontWeight == 3) out = "<i>" + out + "</i>";
    if (run.fontWeight == 1 || run.fontWeight == 3) out = "<b>" + out + "</b>";
    if (run.strikethrough) out = "<strike>" + out + "</strike>";
    if (run.underlined) out = "<u>" + out + "</u>";
    if (run.link) out = "<a href=\"" + escape(*run.link) + "\">" + out + "</a>";
    return out;
}

// A range check, so it depends on StoredStyle numbering the list styles together, from bullet to
// checklist.
bool isListStyle(std::optional<int64_t> style) {
    return style && *style >= StoredStyle::bullet && *style <= StoredStyle::checklist;
}

}  // namespace

std::string html(const ParsedNote& body, const std::map<std::string, RenderedAttachment>& attachments) {
    std::vector<std::string> blocks;
    std::string current;  // the list or quote being built, not yet a whole block
    // Element names of the open lists, outermost first; the size is the current depth.
    std::vector<std::string> openLists;
    bool inQuote = false;

    auto closeLists = [&](size_t keep) {
        while (openLists.size() > keep) {
            current += "</" + openLists.back() + ">";
            openLists.pop_back();
        }
    };
    // Ends the block under construction. Lists close before the quote because they were opened
    // inside it.
    auto flush = [&] {
        closeLists(0);
        if (inQuote) current += "</blockquote>";
        inQuote = false;
        if (!current.empty()) blocks.push_back(std::move(current));
        current.clear();
    };

    for (const auto& line : lines(body)) {
        std::string content;
        for (const auto& segment : line.segments) content += inlineHTML(segment, attachments);
        bool quoted = line.style.blockQuote.value_or(0) != 0;
        // Entering or leaving a quote ends the block. The flag is set after the flush, which
        // resets it.
        if (quoted != inQuote) {
            flush();
            if (quoted) current = "<blockquote>";
            inQuote = quoted;
        }
        if (isListStyle(line.style.styleType)) {
            std::string element = line.style.styleType == StoredStyle::numbered ? "ol" : "ul";
            // Indent 0 is depth 1, and a negative indent counts as 0.
            size_t depth = static_cast<size_t>(std::max<int64_t>(line.style.indent, 0)) + 1;
            // Deeper lists close first. If the one left at this depth is of the other kind, it
            // closes too: a numbered line after a bulleted one at indent 0 ends the "ul" and opens
            // an "ol".
            closeLists(depth);
            if (openLists.size() == depth && openLists.back() != element) closeLists(depth - 1);
            while (openLists.size() < depth) {
                current += "<" + element + ">";
                openLists.push_back(element);
            }
            current += "<li>" + (content.empty() ? "<br>" : content) + "</li>";
            continue;
        }
        closeLists(0);
        auto style = line.style.styleType;
        // An empty line of a code block stays monospaced, so that the block reads back whole.
        if (style == StoredStyle::monospaced) content = "<tt>" + (content.empty() ? "<br>" : content) + "</tt>";
        else if (content.empty()) content = "<br>";
        else if (style == StoredStyle::title) content = "<h1>" + content + "</h1>";
        else if (style == StoredStyle::heading) content = "<h2>" + content + "</h2>";
        else if (style == StoredStyle::subheading) content = "<h3>" + content + "</h3>";
        std::string div = "<div>" + content + "</div>";
        // Inside a quote the line joins the open block. Outside, a list just closed has to be
        // flushed first to stay ahead of this line.
        if (inQuote) {
            current += div;
        } else {
            flush();
            blocks.push_back(std::move(div));
        }
    }
    // A body that ends in a list or quote still has it in the buffer.
    flush();
    std::string out;
    for (const auto& block : blocks) out += block + "\n";
    return out;
}

}  // namespace velloran::HTMLRender
