/*
 * Converts HTML into a note body, with its text, attribute runs and attachments, and offers
 * helpers to store those attachments and to name a note by its first line. Importer goes through
 * the markup once: tags change its formatting and block context, and text is added to the current
 * line as pieces that record the inline look at that moment. endParagraph() closes a line and
 * gives it its paragraph style, and finish() joins the lines with line feeds and merges equal
 * runs. Inside a table, tags and text go to the table's cells instead, and the finished table
 * becomes one attachment character.
 */
#include "NotesSim/HTMLImport.h"

#include <algorithm>
#include <map>
#include <utility>

#include "Platform/Base64.h"
#include "Platform/UUID.h"
#include "Platform/Unicode.h"

namespace velloran::HTMLImport {

namespace {

bool isASCIISpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Decodes in a single pass and does not read its own output again, so "&amp;lt;" becomes "&lt;"
// and not "<".
std::string decodeEntities(std::string_view text) {
    static const std::map<std::string, std::string, std::less<>> named{
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}};
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t amp = text.find('&', at);
        // Without an ampersand semicolon is npos too, so the one test below covers both.
        size_t semicolon = amp == std::string_view::npos ? amp : text.find(';', amp);
        if (semicolon == std::string_view::npos || semicolon - amp > 10) {
            out += text.substr(at);
            break;
        }
        out += text.substr(at, amp - at);
        std::string_view name = text.substr(amp + 1, semicolon - amp - 1);
        std::optional<char32_t> number;
        if (name.size() > 1 && name[0] == '#') {
            bool hex = name[1] == 'x' || name[1] == 'X';
            std::string digits(name.substr(hex ? 2 : 1));
            if (!digits.empty() && digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") ==
                                       std::string::npos) {
                // Cannot overflow: the semicolon is at most 10 characters after the ampersand,
                // which leaves at most 8 digits after the "#".
                unsigned long value = std::stoul(digits, nullptr, hex ? 16 : 10);
                // Zero, surrogates and values past the end of Unicode are no characters that UTF-8
                // can carry here; such a reference stays as it was written.
                if (value > 0 && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF))
                    number = static_cast<char32_t>(value);
            }
        }
        if (number) {
            Unicode::appendCodePoint(out, *number);
        } else if (auto entity = named.find(name); entity != named.end()) {
            out += entity->second;
        } else {
            // An unknown name is kept whole, with its ampersand and semicolon.
            out += text.substr(amp, semicolon - amp + 1);
        }
        at = semicolon + 1;
    }
    return out;
}

// Tag and attribute names are stored in lower case, so the comparisons elsewhere are plain ones.
// Attribute values have their entities decoded.
struct Tag {
    std::string name;
    bool closing = false;
    std::map<std::string, std::string> attributes;
};

// Reads one tag starting at `at` (which holds "<"); returns the position after it, or npos when the text
// there is no tag and stands for itself.
size_t readTag(std::string_view html, size_t at, Tag& tag) {
    size_t i = at + 1;
    if (i < html.size() && html[i] == '/') {
        tag.closing = true;
        ++i;
    }
    size_t nameStart = i;
    while (i < html.size() && (std::isalnum(static_cast<unsigned char>(html[i])) != 0)) ++i;
    // In "a < b" a space follows the bracket, so no name is read and the bracket is text.
    if (i == nameStart) return std::string_view::npos;
    tag.name = Unicode::asciiLowercased(html.substr(nameStart, i - nameStart));
    while (i < html.size() && html[i] != '>') {
        if (isASCIISpace(html[i]) || html[i] == '/') {
            ++i;
            continue;
        }
        // Each round moves forward: the character here is no space, slash or ">", so it either
        // belongs to the key or is the "=" consumed below.
        size_t keyStart = i;
        while (i < html.size() && !isASCIISpace(html[i]) && html[i] != '=' && html[i] != '>' && html[i] != '/') ++i;
        std::string key = Unicode::asciiLowercased(html.substr(keyStart, i - keyStart));
        std::string value;
        if (i < html.size() && html[i] == '=') {
            ++i;
            if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
                char quote = html[i++];
                size_t end = html.find(quote, i);
                // A missing closing quote lets the value run to the end of the input.
                if (end == std::string_view::npos) end = html.size();
                value = decodeEntities(html.substr(i, end - i));
                i = std::min(end + 1, html.size());
            } else {
                // Unlike a key, an unquoted value may contain slashes, so href=a/b is read whole.
                size_t valueStart = i;
                while (i < html.size() && !isASCIISpace(html[i]) && html[i] != '>') ++i;
                value = decodeEntities(html.substr(valueStart, i - valueStart));
            }
        }
        // A stray "=" gives an empty key and is dropped with its value. emplace keeps the first of
        // several attributes with the same name.
        if (!key.empty()) tag.attributes.emplace(std::move(key), std::move(value));
    }
    // Steps over the ">". A tag cut off by the end of the input still counts as a tag, and min
    // keeps the position within the text.
    return std::min(i + 1, html.size());
}

// How an element treats the spaces, tabs and line feeds of its text, as CSS's white-space property says.
enum class WhiteSpace {
    collapse,        // normal, nowrap
    preserveBreaks,  // pre-line: spaces collapse, line feeds break the line
    preserve,        // pre, pre-wrap, break-spaces
};

// These elements have no end tag, so Importer::run() does not put them on the stack of open
// elements, where nothing of their own would take them off.
bool isVoid(const std::string& name) {
    static const std::vector<std::string> voids{"area", "base", "br",   "col",   "embed", "hr",  "img",
                                                "input", "link", "meta", "param", "source", "track", "wbr"};
    return std::find(voids.begin(), voids.end(), name) != voids.end();
}

// The element's own white-space, from its style attribute or what the element is; none when it inherits.
std::optional<WhiteSpace> whiteSpaceOf(const Tag& tag) {
    std::optional<WhiteSpace> own;
    if (tag.name == "pre" || tag.name == "textarea" || tag.name == "listing" || tag.name == "xmp" ||
        tag.name == "plaintext")
        own = WhiteSpace::preserve;
    auto style = tag.attributes.find("style");
    if (style == tag.attributes.end()) return own;
    std::string_view declarations = style->second;
    // The last declaration of the property wins, as in a style sheet.
    for (size_t start = 0; start <= declarations.size();) {
        // Without another semicolon the declaration runs to the end; start then becomes size + 1
        // and the loop stops.
        size_t end = std::min(declarations.find(';', start), declarations.size());
        std::string_view declaration = declarations.substr(start, end - start);
        start = end + 1;
        size_t colon = declaration.find(':');
        if (colon == std::string_view::npos) continue;
        if (Unicode::asciiLowercased(Unicode::trimWhiteSpace(declaration.substr(0, colon))) != "white-space") continue;
        std::string value = Unicode::asciiLowercased(Unicode::trimWhiteSpace(declaration.substr(colon + 1)));
        // The marker is only removed: "pre !important" is read as "pre" and gains no precedence
        // over a later declaration.
        if (auto important = value.find("!important"); important != std::string::npos)
            value = Unicode::trimWhiteSpace(std::string_view(value).substr(0, important));
        // A value not listed here leaves the result of the earlier declarations standing.
        // "inherit" clears even the default of an element such as pre.
        if (value == "normal" || value == "nowrap") own = WhiteSpace::collapse;
        else if (value == "pre" || value == "pre-wrap" || value == "break-spaces") own = WhiteSpace::preserve;
        else if (value == "pre-line") own = WhiteSpace::preserveBreaks;
        else if (value == "inherit") own.reset();
    }
    return own;
}

// Line feeds as the HTML parser leaves them: a carriage return, alone or before a line feed, is one.
std::string normalizedLineFeeds(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
        } else {
            out += '\n';
            // Skips the second half of a pair, so "a\r\nb\rc" becomes "a\nb\nc".
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        }
    }
    return out;
}

// A stretch of one line with a single inline look. A picture or table is a piece too, whose text
// is the attachment character.
struct Piece {
    std::string text;
    ParsedRun run;  // inline attributes only
    bool monospaced = false;
    bool preserved = false;  // its spaces are the text's own, not markup's layout
};

// One line of the note; no pieces means a blank line that a break asked for.
struct Paragraph {
    std::vector<Piece> pieces;
    ParsedRun style;  // paragraph attributes only
};

// Walks the HTML once, keeping the open formatting and block context, and cuts the text into paragraphs
// the way Notes lays out a body: one paragraph per line.
class Importer {
public:
    ImportedBody run(std::string_view html) {
        size_t at = 0;
        while (at < html.size()) {
            size_t open = html.find('<', at);
            if (open == std::string_view::npos) open = html.size();
            // Entities are decoded only after the text has been cut at the next "<", so a decoded
            // "&lt;" cannot open a tag.
            if (open > at) text(decodeEntities(html.substr(at, open - at)));
            if (open >= html.size()) break;
            if (html.substr(open, 4) == "<!--") {
                size_t end = html.find("-->", open + 4);
                at = end == std::string_view::npos ? html.size() : end + 3;
                continue;
            }
            if (html.substr(open, 2) == "<!" || html.substr(open, 2) == "<?") {
                size_t end = html.find('>', open);
                at = end == std::string_view::npos ? html.size() : end + 1;
                continue;
            }
            Tag tag;
            size_t next = readTag(html, open, tag);
            if (next == std::string_view::npos) {
                // The bracket is added as text and reading goes on right behind it: "a < b"
                // arrives as "a ", "<" and " b".
                text("<");
                at = open + 1;
                continue;
            }
            at = next;
            if (tag.closing) {
                close(tag.name);
                closeElement(tag.name);
            } else {
                // Each entry stores the mode in force, its own or the one inherited at opening, so
                // whiteSpace() only has to look at the top of the stack.
                if (!isVoid(tag.name)) elements_.push_back({tag.name, whiteSpaceOf(tag).value_or(whiteSpace())});
                openTag(tag);
            }
            // The content of these is no text of the note.
            if (!tag.closing && (tag.name == "script" || tag.name == "style" || tag.name == "title")) {
                // Looks for the end tag of the same name in any case and stops in front of it, so
                // the next round closes the element as usual. Without one the rest of the input is
                // skipped.
                size_t end = html.find("</", at);
                while (end != std::string_view::npos &&
                       Unicode::asciiLowercased(html.substr(end + 2, tag.name.size())) != tag.name)
                    end = html.find("</", end + 2);
                at = end == std::string_view::npos ? html.size() : end;
            }
        }
        // Text after the last block tag is still being gathered and would be lost without this.
        endParagraph(false);
        return finish();
    }

private:
    // A block starts and ends a line: both its opening and its closing tag call endParagraph().
    static bool isBlock(const std::string& name) {
        static const std::vector<std::string> blocks{"div", "p",  "h1",  "h2",         "h3", "h4",    "h5",
                                                     "h6",  "li", "ul",  "ol",         "pre", "blockquote",
                                                     "hr",  "table", "body", "html", "section", "article"};
        return std::find(blocks.begin(), blocks.end(), name) != blocks.end();
    }

    void openTag(const Tag& tag) {
        const auto& name = tag.name;
        // Tags inside a table do not touch the formatting counters. close() has the same test, so
        // openings and closings stay balanced.
        if (table_) {
            tableTag(name, false);
            return;
        }
        if (name == "br") {
            endParagraph(true);
            return;
        }
        if (name == "img") {
            image(tag);
            return;
        }
        if (name == "table") {
            endParagraph(false);
            table_.emplace();
            return;
        }
        // The line gathered so far ends before the context changes, so it keeps the style it was
        // read under.
        if (isBlock(name)) endParagraph(false);
        if (name == "h1") heading_ = StoredStyle::title;
        else if (name == "h2") heading_ = StoredStyle::heading;
        else if (name == "h3" || name == "h4" || name == "h5" || name == "h6") heading_ = StoredStyle::subheading;
        else if (name == "ul") lists_.push_back(StoredStyle::bullet);
        else if (name == "ol") lists_.push_back(StoredStyle::numbered);
        else if (name == "blockquote") ++quote_;
        else if (name == "pre") {
            ++pre_;
            skipNewline_ = true;
        } else if (name == "b" || name == "strong") ++bold_;
        else if (name == "i" || name == "em") ++italic_;
        else if (name == "u") ++underline_;
        else if (name == "s" || name == "strike" || name == "del") ++strike_;
        else if (name == "tt" || name == "code") ++monospaced_;
        else if (name == "a") {
            auto href = tag.attributes.find("href");
            // An anchor without a target is pushed as well, so that its end tag removes its own
            // entry and not that of an outer link.
            links_.push_back(href == tag.attributes.end() || href->second.empty() ? std::nullopt
                                                                                  : std::optional(href->second));
        }
    }

    void close(const std::string& name) {
        if (table_) {
            tableTag(name, true);
            return;
        }
        // Ends the line before the counters drop: the last line of a pre must still see pre_ above
        // 0, and a heading's line its heading_.
        if (isBlock(name)) endParagraph(false);
        // Stops at zero. If a stray </b> took the count to -1, the next <b> would bring it only to
        // 0 and its text would not be bold.
        auto down = [](int& count) { count = std::max(0, count - 1); };
        if (name == "h1" || name == "h2" || name == "h3" || name == "h4" || name == "h5" || name == "h6")
            heading_.reset();
        else if ((name == "ul" || name == "ol") && !lists_.empty()) lists_.pop_back();
        else if (name == "blockquote") down(quote_);
        else if (name == "pre") down(pre_);
        else if (name == "b" || name == "strong") down(bold_);
        else if (name == "i" || name == "em") down(italic_);
        else if (name == "u") down(underline_);
        else if (name == "s" || name == "strike" || name == "del") down(strike_);
        else if (name == "tt" || name == "code") down(monospaced_);
        else if (name == "a" && !links_.empty()) links_.pop_back();
    }

    void text(const std::string& decoded) {
        WhiteSpace mode = whiteSpace();
        // The HTML parser drops a line feed right after <pre>.
        bool afterPre = std::exchange(skipNewline_, false);
        if (table_) {
            // Text between cells, mostly the layout of the markup, is dropped.
            if (table_->inCell) table_->append(decoded, mode);
            return;
        }
        if (mode == WhiteSpace::collapse) {
            add(collapsed(decoded), false);
            return;
        }
        std::string kept = normalizedLineFeeds(decoded);
        // With "a\n\nb" the loop adds "a", ends that line, ends an empty line, and leaves "b" open
        // for later text to join. A final line feed makes no blank line by itself, because the
        // closing tag's endParagraph(false) ignores an empty line.
        size_t start = afterPre && kept.starts_with('\n') ? 1 : 0;
        for (size_t end = kept.find('\n', start);; end = kept.find('\n', start)) {
            std::string line = kept.substr(start, end == std::string::npos ? end : end - start);
            if (mode == WhiteSpace::preserve)
                add(line, true);
            else
                add(collapsed(line), false);
            if (end == std::string::npos) break;
            endParagraph(true);
            start = end + 1;
        }
    }

    // Turns each run of white space into one space, also across pieces: in "a <b> b</b>" the first
    // piece ends with a space, so the second becomes "b". It depends on current_, so its result
    // must be added before further text is collapsed.
    std::string collapsed(const std::string& decoded) const {
        std::string out;
        for (char c : decoded) {
            // Monospaced text keeps its spaces and tabs: they indent code.
            if (monospaced_ > 0 && (c == ' ' || c == '\t')) {
                out += c;
            } else if (isASCIISpace(c)) {
                // While nothing has been written, the pieces already on the line decide;
                // afterwards the output itself does.
                bool atStart = out.empty() ? endsWithCollapsibleSpaceOrEmpty() : out.back() == ' ';
                if (!atStart) out += ' ';
            } else {
                out += c;
            }
        }
        return out;
    }

    // True at the start of a line too, which is how leading spaces disappear. A preserved space
    // does not count, so a collapsible one may still follow it.
    bool endsWithCollapsibleSpaceOrEmpty() const {
        for (auto piece = current_.rbegin(); piece != current_.rend(); ++piece)
            if (!piece->text.empty()) return !piece->preserved && piece->text.back() == ' ';
        return true;
    }

    WhiteSpace whiteSpace() const { return elements_.empty() ? WhiteSpace::collapse : elements_.back().whiteSpace; }

    // The element closes with whatever was left open inside it; a stray end tag closes nothing.
    void closeElement(const std::string& name) {
        auto open = std::find_if(elements_.rbegin(), elements_.rend(), [&](const auto& element) { return element.name == name; });
        // open.base() points just past the element found, so one step further is needed for the
        // erase to include the element itself.
        if (open != elements_.rend()) elements_.erase(std::next(open).base(), elements_.end());
    }

    ParsedRun inlineRun() const {
        ParsedRun run;
        if (bold_ > 0 && italic_ > 0) run.fontWeight = 3;
        else if (bold_ > 0) run.fontWeight = 1;
        else if (italic_ > 0) run.fontWeight = 2;
        run.underlined = underline_ > 0;
        run.strikethrough = strike_ > 0;
        // The innermost anchor with a target wins; those without one are passed over.
        for (auto link = links_.rbegin(); link != links_.rend(); ++link) {
            if (*link) {
                run.link = *link;
                break;
            }
        }
        return run;
    }

    void add(const std::string& text, bool preserved) {
        if (text.empty()) return;
        // Records the formatting as it is now, so later tags do not change text already added.
        current_.push_back({text, inlineRun(), monospaced_ > 0 || pre_ > 0, preserved});
    }

    void image(const Tag& tag) {
        auto src = tag.attributes.find("src");
        if (src == tag.attributes.end()) return;
        std::string_view source = src->second;
        // Only pictures carried in the address itself as base64 are imported; any other source
        // leaves no trace in the text.
        static const std::vector<std::tuple<std::string_view, std::string, std::string>> kinds{
            {"data:image/png;base64,", "public.png", "png"},
            {"data:image/jpeg;base64,", "public.jpeg", "jpeg"},
            {"data:image/jpg;base64,", "public.jpeg", "jpeg"},
            {"data:image/gif;base64,", "com.compuserve.gif", "gif"}};
        for (const auto& [prefix, uti, extension] : kinds) {
            if (!source.starts_with(prefix)) continue;
            auto bytes = Base64::decode(source.substr(prefix.size()));
            // Data that does not decode drops the picture without adding a character for it.
            if (!bytes) return;
            ImportedAttachment attachment{newUUIDString(), uti, MediaSpec{newUUIDString(), "image." + extension, *bytes}, {}};
            attach(std::move(attachment));
            return;
        }
    }

    void attach(ImportedAttachment attachment) {
        ParsedRun run;
        // The run copies the identifier before the attachment is moved away. This identifier is
        // what links the character in the text to its attachment.
        run.attachmentID = attachment.identifier;
        run.attachmentUTI = attachment.typeUTI;
        current_.push_back({LibraryWriter::attachmentCharacter, run, false, false});
        attachments_.push_back(std::move(attachment));
    }

    // The table being read. cell gathers text only while inCell is set and is moved into the last
    // row by tableTag().
    struct Table {
        std::vector<std::vector<std::string>> rows;
        std::string cell;
        size_t keptEnd = 0;  // the cell's text up to here holds no space that layout would drop
        bool inCell = false;

        // Collapses as it goes: "a  b " becomes "a b " and trimEnd() later removes the last space.
        // keptEnd moves past each preserved character, so trimming stops there, and a collapsible
        // space may follow a preserved one.
        void append(const std::string& text, WhiteSpace mode) {
            for (char c : mode == WhiteSpace::collapse ? text : normalizedLineFeeds(text)) {
                if (mode == WhiteSpace::preserve || (c == '\n' && mode == WhiteSpace::preserveBreaks)) {
                    // Collapsible spaces in front of a line break are not shown; preserved ones
                    // lie before keptEnd and stay.
                    if (c == '\n') trimEnd();
                    cell += c;
                    keptEnd = cell.size();
                } else if (!isASCIISpace(c)) {
                    // Leaves keptEnd alone: trimEnd() stops at a visible character anyway.
                    cell += c;
                } else if (!cell.empty() && cell.back() != '\n' && (cell.back() != ' ' || cell.size() == keptEnd)) {
                    cell += ' ';
                }
            }
        }

        void trimEnd() {
            while (cell.size() > keptEnd && cell.back() == ' ') cell.pop_back();
        }
    };

    void tableTag(const std::string& name, bool closing) {
        auto& table = *table_;
        // Finishes an open cell and does nothing without one, so it can be called at any tag. With
        // end tags left out, "<td>a<td>b" still gives the cells "a" and "b".
        auto endCell = [&] {
            if (!table.inCell) return;
            // A cell outside any row gets a row of its own.
            if (table.rows.empty()) table.rows.emplace_back();
            table.trimEnd();
            table.rows.back().push_back(table.cell);
            table.cell.clear();
            table.keptEnd = 0;
            table.inCell = false;
        };
        if (name == "td" || name == "th") {
            endCell();
            table.inCell = !closing;
        } else if (name == "tr") {
            endCell();
            if (!closing) table.rows.emplace_back();
        } else if (name == "br" && table.inCell) {
            table.trimEnd();
            table.cell += '\n';
            // Marks the break as kept, so a collapsible space is judged only against text on the
            // new line.
            table.keptEnd = table.cell.size();
        } else if (name == "table" && closing) {
            endCell();
            // A row without cells, as from "<tr></tr>", is dropped; a row with an empty cell
            // stays.
            std::erase_if(table.rows, [](const auto& row) { return row.empty(); });
            // Taken out before the reset, because table refers to the object that the reset
            // destroys.
            auto rows = std::move(table.rows);
            table_.reset();
            attach({newUUIDString(), tableUTI, std::nullopt, std::move(rows)});
            // The opening tag ended the line before the table, and this ends the table's own, so
            // it stands alone on its line.
            endParagraph(false);
        }
    }

    // Ends the line being gathered; an empty line counts only when a break asked for it.
    void endParagraph(bool evenEmpty) {
        while (!current_.empty() && current_.back().text.empty()) current_.pop_back();
        // Spaces at the end of a line are layout unless they are monospaced or preserved. A piece
        // made only of them goes away: "a" followed by a bold " " leaves just "a".
        if (!current_.empty() && !current_.back().monospaced && !current_.back().preserved) {
            auto& last = current_.back().text;
            while (!last.empty() && last.back() == ' ') last.pop_back();
            if (last.empty()) current_.pop_back();
        }
        // Block tags end lines more often than there are lines: "<p>a</p><p>b</p>" calls this at
        // each tag and still gives two paragraphs.
        if (current_.empty() && !evenEmpty) return;
        Paragraph paragraph;
        paragraph.pieces = std::move(current_);
        current_.clear();
        // An empty line inside preformatted or monospaced text is a line of the code block, as Notes keeps it.
        bool allMonospaced = paragraph.pieces.empty()
                                 ? pre_ > 0 || monospaced_ > 0
                                 : std::all_of(paragraph.pieces.begin(), paragraph.pieces.end(),
                                               [](const Piece& piece) { return piece.monospaced; });
        // A line has one style, chosen in this order: heading, then innermost list, then
        // monospaced. A heading inside a list item is therefore a heading without indent.
        if (heading_) {
            paragraph.style.styleType = heading_;
        } else if (!lists_.empty()) {
            paragraph.style.styleType = lists_.back();
            // The outermost list has indent 0; a list inside another has two entries here and gets
            // 1.
            paragraph.style.indent = static_cast<int64_t>(lists_.size()) - 1;
        } else if (allMonospaced) {
            paragraph.style.styleType = StoredStyle::monospaced;
        }
        // The depth of nested quotes is not kept: any depth is stored as 1.
        if (quote_ > 0) paragraph.style.blockQuote = 1;
        paragraphs_.push_back(std::move(paragraph));
    }

    // A line feed stands for no attachment: after a table or picture it keeps only the look.
    static Piece lineFeedAfter(const Piece& last) {
        Piece lineFeed{"\n", last.run, last.monospaced};
        lineFeed.run.attachmentID.reset();
        lineFeed.run.attachmentUTI.reset();
        return lineFeed;
    }

    ImportedBody finish() {
        ImportedBody out;
        out.lines = static_cast<int64_t>(paragraphs_.size());
        for (size_t index = 0; index < paragraphs_.size(); ++index) {
            auto& paragraph = paragraphs_[index];
            bool last = index + 1 == paragraphs_.size();
            // Gives a blank line a piece whose look its line feed can copy; the piece itself is
            // skipped below for having no text.
            if (paragraph.pieces.empty()) paragraph.pieces.push_back({});
            if (!last) paragraph.pieces.push_back(lineFeedAfter(paragraph.pieces.back()));
            for (const auto& piece : paragraph.pieces) {
                if (piece.text.empty()) continue;
                ParsedRun run = piece.run;
                run.styleType = paragraph.style.styleType;
                run.indent = paragraph.style.indent;
                run.blockQuote = paragraph.style.blockQuote;
                // Runs are measured in UTF-16 units although the text is UTF-8: an emoji of four
                // bytes usually counts 2.
                run.length = static_cast<int64_t>(Unicode::utf16Length(piece.text));
                out.body.text += piece.text;
                auto& runs = out.body.runs;
                ParsedRun withoutLength = run;
                withoutLength.length = 0;
                // Neighbours that differ only in length become one run. Attachments are left out,
                // so each attachment character keeps a run of its own.
                if (!runs.empty() && !runs.back().attachmentID && !run.attachmentID) {
                    ParsedRun previous = runs.back();
                    previous.length = 0;
                    if (previous == withoutLength) {
                        runs.back().length += run.length;
                        continue;
                    }
                }
                runs.push_back(run);
            }
        }
        out.attachments = std::move(attachments_);
        return out;
    }

    struct OpenElement {
        std::string name;
        WhiteSpace whiteSpace;
    };
    // The open elements, innermost last, kept for their white-space mode.
    std::vector<OpenElement> elements_;
    // Depths, not flags: in "<b>a<b>b</b>c</b>" the "c" is still bold, because the count only
    // drops from 2 to 1.
    int bold_ = 0, italic_ = 0, underline_ = 0, strike_ = 0, monospaced_ = 0, quote_ = 0, pre_ = 0;
    bool skipNewline_ = false;
    // A single value and not a stack: the end tag of any heading clears it.
    std::optional<int64_t> heading_;
    std::vector<int64_t> lists_;
    std::vector<std::optional<std::string>> links_;
    // Holds a value only between a table's opening and closing tag, and its presence sends tags
    // and text to the table.
    std::optional<Table> table_;
    std::vector<Piece> current_;
    std::vector<Paragraph> paragraphs_;
    std::vector<ImportedAttachment> attachments_;
};

}  // namespace

// Uses a fresh Importer for each call, because run() leaves its context and paragraphs behind.
ImportedBody parse(std::string_view html) { return Importer().run(html); }

void addAttachments(LibraryWriter& library, int64_t notePK, const std::vector<ImportedAttachment>& attachments) {
    for (const auto& attachment : attachments) {
        // Dividers are stored as inline attachments, while pictures and tables go through
        // addAttachment() below.
        if (attachment.typeUTI == dividerUTI) {
            library.addInlineAttachment(WrittenNote{notePK, ""}, {.identifier = attachment.identifier, .typeUTI = dividerUTI});
            continue;
        }
        library.addAttachment(WrittenNote{notePK, ""}, AttachmentSpec{.identifier = attachment.identifier,
                                                                       .typeUTI = attachment.typeUTI,
                                                                       .media = attachment.media,
                                                                       .tableCells = attachment.tableCells});
    }
}

// The first line that still has text once attachments and surrounding white space are removed: a
// picture, a line feed and "  Plan " give "Plan". Empty when no line qualifies.
std::string title(const ParsedNote& body) {
    std::string_view text = body.text;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        std::string line(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        // An attachment on its own is no name.
        std::string_view attachment = LibraryWriter::attachmentCharacter;
        // Searches again after each removal, since a line may hold several attachments.
        for (size_t at = line.find(attachment); at != std::string::npos; at = line.find(attachment))
            line.erase(at, attachment.size());
        line = Unicode::trimWhiteSpace(line);
        if (!line.empty()) return line;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return "";
}

}  // namespace velloran::HTMLImport
