/*
 * Turns blocks into the HTML for a paste and, in the same pass, the plain text that paste should
 * add to the body. A renderer serves one call and walks the blocks in order; each branch returns
 * its HTML and appends its text to a shared buffer, whose running UTF-16 length tells where the
 * next piece starts. Formats, tables, insertions and the caret take their offsets from that
 * length, so a branch must read it before it appends. Dividers and images that load become
 * insertions instead of HTML content.
 */
#include "EditorLogic/NativePastePlan.h"

#include <algorithm>
#include <utility>

#include "EditorLogic/TemplateContent.h"
#include "NoteKitCore/Document/NotesHTMLWriter.h"
#include "Platform/HTMLEscape.h"
#include "Platform/Overloaded.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

// Three bytes in UTF-8 but one UTF-16 unit, so it moves later offsets by 1.
constexpr std::string_view objectReplacement = "\uFFFC";

// The same inlines in two forms. Both must describe the same characters, since offsets are counted
// in text but apply to what html produces.
struct RenderedInlines {
    std::string html;
    std::string text;

    // An element without text is an empty line only with a line break in it: Notes drops an empty one.
    std::string htmlOrBreak() const { return text.empty() ? "<br>" : html; }
};

// One pass over the blocks, building the plan's fields as it goes.
class PasteRenderer {
public:
    // Without values the content is taken as written.
    explicit PasteRenderer(const TemplateValues* values) : values_(values) {}

    // Good for one call per renderer: the collected fields are moved out and length_ and cursor_
    // are not reset.
    NativePastePlan render(const Blocks& blocks, bool block) {
        std::string body;
        // A lone paragraph bypasses line(), so it gets no line feed, no "body" format and no
        // paragraph tag that would split it from the text at the target.
        if (!block && blocks.size() == 1 && blocks.front().is<ParagraphBlock>()) {
            RenderedInlines rendered = renderInlines(blocks.front().as<ParagraphBlock>()->inlines);
            append(rendered.text);
            body = "<span>" + rendered.html + "</span>";
        } else {
            body = renderBlocks(blocks);
        }
        // Filled only now, because rendering the body is what produces the values moved here.
        NativePastePlan plan;
        plan.html = "<html><head><meta charset=\"utf-8\"></head><body>" + body + "</body></html>";
        plan.text = std::move(text_);
        plan.cursorUTF16 = cursor_;
        plan.formats = std::move(formats_);
        plan.omittedAttachments = omitted_;
        plan.cursorInTable = cursorInTable_;
        plan.tables = std::move(tables_);
        plan.insertions = std::move(insertions_);
        return plan;
    }

private:
    // The one place where text_ grows, which keeps length_ equal to its UTF-16 length. "Hi😀" is 6
    // bytes but adds 4.
    void append(std::string_view text) {
        text_ += text;
        length_ += static_cast<int64_t>(Unicode::utf16Length(text));
    }

    // Takes the end but stores a length: 5 to 9 becomes offset 5, length 4. An empty paragraph is
    // still recorded, with length 0.
    void format(std::string command, int64_t start, int64_t end, bool checked = false, int64_t indent = 0) {
        formats_.push_back({{UTF16Offset(start), UTF16Offset(end - start)}, std::move(command), checked, indent});
    }

    // Has the note writer style the run as a paragraph of its own, then removes the paragraph tags
    // so that runs can stand side by side.
    static std::string textRunHTML(const TextInline& run) {
        std::string paragraph = NotesHTMLWriter::html({ParagraphBlock{{run}}});
        std::string inner;
        if (paragraph.starts_with("<p>")) {
            // 3 and 4 are the lengths of the opening and closing paragraph tags: of 16 characters,
            // the 9 from index 3 are kept.
            std::string_view content = std::string_view(paragraph).substr(3, paragraph.size() - 3 - 4);
            // Writes each line feed as a break element, so "a\nb" becomes two pieces with one
            // break between them. The last piece runs to the end and may be empty.
            for (size_t at = 0;;) {
                size_t feed = content.find('\n', at);
                inner += content.substr(at, feed == std::string_view::npos ? feed : feed - at);
                if (feed == std::string_view::npos) break;
                inner += "<br>";
                at = feed + 1;
            }
        }
        return spacesKept(inner);
    }

    // Notes' paste, as a browser, collapses the spaces of text whose style does not keep them.
    static std::string spacesKept(const std::string& html) { return "<span style=\"white-space:pre-wrap\">" + html + "</span>"; }

    static std::string anchor(const std::string& url, const std::string& text) {
        return "<a href=\"" + HTMLEscape::textAndQuotes(url) + "\">" + spacesKept(HTMLEscape::textAndQuotes(text)) + "</a>";
    }

    // Leaves text_ alone: line() and render() append the returned text, while renderCell() keeps
    // it out of the body. A caret offset is relative to these inlines, so the call must come
    // before their text is appended.
    RenderedInlines renderInlines(const Inlines& in) {
        Inlines filled;
        if (values_) {
            std::optional<int64_t> marker;
            filled = TemplateContent::inlineVariables(in, *values_, false, false, [&](int64_t offset) {
                if (!marker) marker = offset;
            });
            // The first marker of the whole content wins, so a caret already set stays. With
            // length_ at 10 and the marker at 3, the caret is 13.
            if (marker && !cursor_) cursor_ = length_ + *marker;
        }
        RenderedInlines out;
        for (const Inline& item : values_ ? filled : in) {
            std::visit(overloaded{
                           [&](const TextInline& run) {
                               out.html += textRunHTML(run);
                               out.text += run.text;
                           },
                           [&](const LinkInline& link) {
                               out.html += anchor(link.url, link.text);
                               out.text += link.text;
                           },
                           [&](const NoteLinkInline& link) {
                               out.html += anchor(link.target->notesURL(), link.text);
                               out.text += link.text;
                           },
                           [&](const TagInline& tag) {
                               out.html += HTMLEscape::textAndQuotes("#" + tag.name);
                               out.text += "#" + tag.name;
                           },
                           [&](const AttachmentInline&) {
                               // Counted as omitted, yet the placeholder goes into both forms so
                               // that later offsets still agree.
                               ++omitted_;
                               out.html += TemplateContent::attachmentPlaceholder;
                               out.text += TemplateContent::attachmentPlaceholder;
                           },
                       },
                       item);
        }
        return out;
    }

    // A caret marker in a cell cannot be placed: it never sets the caret, and is reported instead.
    RenderedInlines renderCell(const Inlines& in) {
        // Empties cursor_ so that a marker found by renderInlines() must be the cell's own; the
        // earlier caret is put back below.
        std::optional<int64_t> before = std::exchange(cursor_, std::nullopt);
        RenderedInlines rendered = renderInlines(in);
        // After an earlier caret, a marker in a cell is just a later one and is not reported.
        // Without one, a marker behind the table can still set the caret.
        if (!before && cursor_) cursorInTable_ = true;
        cursor_ = before;
        return rendered;
    }

    // A paragraph, heading or item: its text and a line feed, a format over the text when one is named.
    RenderedInlines line(const Inlines& in, std::optional<std::string> command, bool checked = false,
                         int64_t indent = 0) {
        int64_t start = length_;
        RenderedInlines rendered = renderInlines(in);
        append(rendered.text);
        // Comes before the line feed is appended, so the format covers the text alone: "Plan" at 0
        // gets length 4, and the next line starts at 5.
        if (command) format(std::move(*command), start, length_, checked, indent);
        append("\n");
        return rendered;
    }

    // Only dashed lists record a format; the other kinds rely on their list element alone. Nested
    // items follow their parent as plain lines in the text, without indentation, and a child list
    // without a kind takes its parent's.
    std::string renderList(ListKind kind, const std::vector<ListItem>& items) {
        std::string element = kind == ListKind::numbered ? "ol" : "ul";
        std::optional<std::string> command;
        if (kind == ListKind::dashed) command = "dash";
        std::string html = "<" + element + ">";
        for (const ListItem& item : items) {
            html += "<li>" + line(item.inlines, command).htmlOrBreak() + "</li>";
            if (!item.children.empty()) html += renderList(item.childKind.value_or(kind), item.children);
        }
        return html + "</" + element + ">";
    }

    // Stands in for an attachment block or an image that fails to load. It records no format for
    // its line.
    std::string placeholderParagraph() {
        ++omitted_;
        append(TemplateContent::attachmentPlaceholder);
        append("\n");
        return "<p>" + textRunHTML(TextInline{std::string(TemplateContent::attachmentPlaceholder), Style::plain}) +
               "</p>";
    }

    std::string renderBlocks(const Blocks& blocks) {
        std::string html;
        for (const Block& block : blocks) html += renderBlock(block);
        return html;
    }

    std::string renderBlock(const Block& block) {
        // Read before any branch appends; the code, quote, table, image and divider branches need
        // the block's first offset afterwards.
        const int64_t start = length_;
        return std::visit(
            overloaded{
                [&](const HeadingBlock& heading) {
                    int64_t level = heading.level;
                    // Any level other than 1 and 2 falls to the third style, so level 5 becomes a
                    // subheading.
                    std::string command = level == 1 ? "title" : level == 2 ? "heading" : "subheading";
                    std::string element = level == 1 ? "h1" : level == 2 ? "h2" : "h3";
                    return "<" + element + ">" + line(heading.inlines, command).htmlOrBreak() + "</" + element + ">";
                },
                [&](const ParagraphBlock& paragraph) {
                    return "<p>" + line(paragraph.inlines, "body").htmlOrBreak() + "</p>";
                },
                [&](const ListBlock& list) { return renderList(list.kind, list.items); },
                [&](const ChecklistBlock& checklist) {
                    std::string html;
                    for (const CheckItem& item : checklist.items) {
                        // A negative indent is taken as 0. The HTML shows plain paragraphs; the
                        // done state and indent travel only in the format.
                        int64_t indent = std::max<int64_t>(item.indent, 0);
                        html += "<p>" + line(item.inlines, "checklist", item.done, indent).htmlOrBreak() + "</p>";
                    }
                    return html;
                },
                [&](const CodeBlock& code) {
                    ExpandedTemplate expanded =
                        values_ ? TemplateVariables::expand(code.text, *values_) : ExpandedTemplate{code.text, {}};
                    append(expanded.text);
                    format("mono", start, length_);
                    // Counted from start, not length_, because the code has already been appended
                    // by now.
                    if (!cursor_ && expanded.cursorUTF16) cursor_ = start + *expanded.cursorUTF16;
                    append("\n");
                    return "<pre>" + HTMLEscape::textAndQuotes(expanded.text) + "</pre>";
                },
                [&](const QuoteBlock& quote) {
                    std::string html = "<blockquote>" + renderBlocks(quote.blocks) + "</blockquote>";
                    // Added after the formats of the inner blocks, and it includes their last line
                    // feed. Paragraphs "ab" and "c" at 0 give ranges of length 2 at 0 and 1 at 3,
                    // then a quote of length 5 at 0.
                    format("quote", start, length_);
                    return html;
                },
                [&](const TableBlock& table) {
                    // The body grows by 2 units whatever the table's size; cell texts go only into
                    // tables_, to be compared separately.
                    append(objectReplacement);
                    append("\n");
                    PasteTable pasted{start, {}};
                    std::string html = "<table>";
                    for (const TableRow& row : table.rows) {
                        auto& texts = pasted.cells.emplace_back();
                        html += "<tr>";
                        for (const TableCell& content : row) {
                            RenderedInlines rendered = renderCell(content);
                            html += "<td>" + rendered.html + "</td>";
                            texts.push_back(std::move(rendered.text));
                        }
                        html += "</tr>";
                    }
                    tables_.push_back(std::move(pasted));
                    return html + "</table>";
                },
                [&](const ImageBlock& image) -> std::string {
                    auto loaded = InlineImage::load(*image.attachment);
                    if (!loaded) return placeholderParagraph();
                    // The empty paragraph supplies the line feed, and the image is later put in at
                    // start, in front of it.
                    append("\n");
                    insertions_.push_back({start, PasteInsertion::Image{std::move(*loaded)}});
                    return "<p><br></p>";
                },
                [&](const AttachmentBlock&) { return placeholderParagraph(); },
                [&](const DividerBlock&) {
                    // Adds nothing to the text, so the next block starts at the same offset, and
                    // consecutive dividers share one.
                    insertions_.push_back({start, PasteInsertion::Divider{}});
                    return std::string();
                },
            },
            block.payload());
    }

    // Not owned, and null for content taken as written; then no placeholder is filled and no caret
    // is looked for.
    const TemplateValues* values_;
    std::string text_;
    int64_t length_ = 0;  // UTF-16 length of text_
    std::optional<int64_t> cursor_;
    std::vector<PasteFormat> formats_;
    int64_t omitted_ = 0;
    bool cursorInTable_ = false;
    std::vector<PasteTable> tables_;
    std::vector<PasteInsertion> insertions_;
};

}  // namespace

// An image adds 1 unit because its line feed is already in the plan's text; a divider brings its
// own and adds 2.
std::string PasteInsertion::inserted() const {
    return std::visit(overloaded{
                          [](const Image&) { return std::string(objectReplacement); },
                          [](const Divider&) { return std::string(objectReplacement) + "\n"; },
                      },
                      kind);
}

int64_t NativePastePlan::imageCount() const {
    return std::count_if(insertions.begin(), insertions.end(), [](const PasteInsertion& insertion) {
        return std::holds_alternative<PasteInsertion::Image>(insertion.kind);
    });
}

NativePastePlan NativePastePlan::render(const Blocks& blocks, const TemplateValues& values, bool block) {
    return PasteRenderer(&values).render(blocks, block);
}

NativePastePlan NativePastePlan::renderAsWritten(const Blocks& blocks, bool block) {
    return PasteRenderer(nullptr).render(blocks, block);
}

}  // namespace velloran
