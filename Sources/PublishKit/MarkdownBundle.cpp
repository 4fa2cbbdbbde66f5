/*
 * Turns a PublishDoc into one Markdown file and a folder of its pictures, and reports both in a
 * PublishOutput. write() gathers the front matter and then the blocks as separate strings, joins
 * them with line feeds, and writes the file once the images are copied. The helpers above it quote
 * text, choose fences and rebuild a block's text and address ranges as Inlines for
 * MarkdownExporter to render. Assets serves a single call and appends to that call's lists of
 * files and notices, so an image that cannot be copied leaves a notice while the export goes on.
 */
#include "PublishKit/MarkdownBundle.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "NoteKitCore/Document/MarkdownExporter.h"
#include "PublishKit/PublishFile.h"
#include "PublishKit/PublishImage.h"
#include "PublishKit/PublishText.h"

namespace velloran::MarkdownBundle {

namespace {

namespace fs = std::filesystem;
using Kind = PublishBlock::Kind;
using Breaks = MarkdownExporter::Breaks;
using BareAddresses = MarkdownExporter::BareAddresses;

// Gives a double-quoted YAML string. A bare quote would end the value early and a bare backslash
// would start an escape, so each gets a backslash before it: a"b becomes "a\"b".
std::string frontMatterText(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The views point into `text`, which must outlive them. The piece after the last line feed counts
// as a line too: "a\n" gives "a" and "", and an empty text gives one empty line.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (true) {
        auto end = text.find('\n', start);
        out.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

// A fence longer than any run of backquotes in the code, so the code cannot close it.
std::string fence(std::string_view code) {
    size_t longest = 0, run = 0;
    for (char c : code) {
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    // Three is the shortest fence Markdown knows. Code without backquotes gets 3, and code holding
    // a run of 3 gets 4.
    return std::string(std::max<size_t>(3, longest + 1), '`');
}

// The text as plain runs and, where link addresses stand, links that show the address. A reader that
// links bare addresses itself would run a link on through the "）" after it. An address with a line
// feed cannot be a link destination and stays text.
Inlines inlines(std::string_view text, const std::vector<TextRange>& addresses) {
    Inlines out;
    // The first byte not yet put out. The ranges are expected in ascending order, since one that
    // starts before this point is passed over.
    size_t at = 0;
    for (const auto& range : addresses) {
        if (range.offset < at || range.offset + range.length > text.size()) continue;
        auto address = text.substr(range.offset, range.length);
        // Skipping leaves `at` where it is, so the address goes out as part of the next plain run
        // and no text is lost.
        if (address.empty() || address.find_first_of("\r\n") != std::string_view::npos) continue;
        if (range.offset > at) out.push_back(TextInline{std::string(text.substr(at, range.offset - at)), Style::plain});
        out.push_back(LinkInline{std::string(address), std::string(address)});
        // In a text of 10 bytes with the range {3, 5}, bytes 0 to 2 are plain, 3 to 7 are the
        // link, and the line after the loop adds 8 and 9.
        at = range.offset + range.length;
    }
    if (at < text.size()) out.push_back(TextInline{std::string(text.substr(at)), Style::plain});
    return out;
}

// Row `row` of a table; a line feed in a cell would end the row, so it is written as "<br>".
std::string tableRow(const PublishBlock& table, size_t row) {
    const auto& cells = table.cellText[row];
    std::string out = "| ";
    for (size_t column = 0; column < cells.size(); ++column) {
        std::vector<TextRange> addresses;
        // The address lists may be shorter than the cells; a cell without a list is rendered as
        // plain text.
        if (row < table.cellAddresses.size() && column < table.cellAddresses[row].size())
            addresses = table.cellAddresses[row][column];
        out += (column ? " | " : "") + MarkdownExporter::cellText(inlines(cells[column], addresses), Breaks::inlineTag,
                                                                 BareAddresses::unlinked);
    }
    return out + " |";
}

// Images of one run in "assets": each picture once, and a name used by two pictures made unique.
class Assets {
public:
    // Keeps references to both lists, so they must outlive this object.
    Assets(const fs::path& directory, std::vector<fs::path>& files, std::vector<std::string>& notices)
        : folder_(directory / "assets"), files_(files), notices_(notices) {}

    // The address to link the image by.
    std::string link(const PublishBlock& block) {
        auto name = block.imageName ? *block.imageName : "图片";
        if (!block.imagePath) return missing(name);
        const std::string& source = *block.imagePath;
        // A web image is linked where it is: nothing is copied and no file is listed.
        if (PublishImage::isWebAddress(source)) return source;
        auto dataType = PublishImage::dataExtension(source);
        if (!dataType && !PublishImage::isLocalFile(source)) return missing(name);
        // Keyed by the whole source string, so a picture used in several blocks is copied once and
        // linked by the same name each time.
        if (auto placed = placedBySource_.find(source); placed != placedBySource_.end()) return "assets/" + placed->second;

        auto fileName = dataType ? name : PublishText::lastPathComponent(source);
        // A data address names no file, and the picture's name may name none either: "/" would put the
        // copy at the root of the disk.
        if (fileName.find('/') != std::string::npos) fileName = "图片";
        // Has to come before unused(), which must compare the name the file will really have. A
        // picture named "a" with the data extension "png" becomes "a.png".
        if (dataType && PublishText::pathExtension(fileName).empty()) fileName += "." + *dataType;
        fileName = unused(fileName);
        std::error_code error;
        fs::create_directories(folder_, error);
        // A folder that cannot be made counts as a failed copy, so both failures end in the same
        // notice below.
        auto placed = error ? PublishImage::Placed{} : PublishImage::place(source, folder_ / fileName);
        if (!placed.placed) {
            notices_.push_back("图片 " + name + " 没有复制出来。" + placed.refusal.value_or(""));
            return "assets/" + name;
        }
        // Recorded only after the copy succeeded. A failed picture is tried again at its next use,
        // and its name stays free for others.
        placedBySource_[source] = fileName;
        usedNames_.push_back(fileName);
        files_.push_back(folder_ / fileName);
        return "assets/" + fileName;
    }

private:
    // The block still gets a link, so the text shows where the picture belongs, but nothing is
    // added to the list of files.
    std::string missing(const std::string& name) {
        notices_.push_back("图片 " + name + " 没有原文件。");
        return "assets/" + name;
    }

    // The name, or "<stem>-2.<extension>" and onwards when another picture of this run took it.
    std::string unused(const std::string& name) const {
        auto taken = [&](const std::string& candidate) {
            return std::find(usedNames_.begin(), usedNames_.end(), candidate) != usedNames_.end();
        };
        if (!taken(name)) return name;
        auto extension = PublishText::pathExtension(name);
        // Cuts the extension and its dot: "a.png" has 5 bytes, less 3 and 1 leaves "a", and the
        // first candidate is "a-2.png".
        auto stem = extension.empty() ? name : name.substr(0, name.size() - extension.size() - 1);
        for (int number = 2;; ++number) {
            auto candidate = stem + "-" + std::to_string(number) + (extension.empty() ? "" : "." + extension);
            if (!taken(candidate)) return candidate;
        }
    }

    fs::path folder_;
    std::vector<fs::path>& files_;
    std::vector<std::string>& notices_;
    std::map<std::string, std::string> placedBySource_;
    std::vector<std::string> usedNames_;
};

}  // namespace

PublishOutput write(const PublishDoc& doc, const fs::path& directory) {
    PublishOutput output;
    // Kept apart from output.files so that the Markdown file can be listed first, although the
    // images are copied before it is written.
    std::vector<fs::path> images;
    Assets assets(directory, images, output.notices);

    std::vector<std::string> out{"---",
                                 "title: " + frontMatterText(doc.title),
                                 "created: " + doc.created.iso8601(),
                                 "modified: " + doc.modified.iso8601()};
    std::string tags;
    for (const auto& tag : doc.tags) tags += (tags.empty() ? "" : ", ") + frontMatterText(tag);
    out.push_back("tags: [" + tags + "]");
    out.push_back("source: " + frontMatterText(doc.sourceURL));
    out.push_back("---");
    out.push_back("");

    for (const auto& block : doc.blocks) {
        switch (block.kind) {
            case Kind::heading:
                // A level below 1 is raised to 1, as a line without "#" would be no heading; level
                // 3 gives "###".
                out.push_back(std::string(static_cast<size_t>(std::max<int64_t>(block.level, 1)), '#') + " " +
                              MarkdownExporter::headingText(inlines(block.text, block.addresses), BareAddresses::unlinked));
                break;
            case Kind::paragraph:
                out.push_back(MarkdownExporter::blockText(inlines(block.text, block.addresses), Breaks::hard, BareAddresses::unlinked));
                break;
            case Kind::quote: {
                auto text = MarkdownExporter::blockText(inlines(block.text, block.addresses), Breaks::hard, BareAddresses::unlinked);
                // Every line needs the mark, also an empty one, because a bare blank line would
                // end the quote.
                for (auto line : lines(text)) out.push_back("> " + std::string(line));
                break;
            }
            case Kind::code: {
                auto marks = fence(block.text);
                out.insert(out.end(), {marks, block.text, marks});
                break;
            }
            case Kind::image: out.push_back("![](" + MarkdownExporter::destination(assets.link(block)) + ")"); break;
            case Kind::divider: out.push_back("---"); break;
            case Kind::table:
                for (size_t r = 0; r < block.cellText.size(); ++r) {
                    out.push_back(tableRow(block, r));
                    // Only the first row is followed by the separator, which makes it the table's
                    // header; two columns give "| --- | --- |".
                    if (r > 0) continue;
                    std::string separator = "|";
                    for (size_t c = 0; c < std::max<size_t>(block.cellText[0].size(), 1); ++c) separator += " --- |";
                    out.push_back(separator);
                }
                break;
        }
        // The blank line keeps neighbouring blocks apart. Without it, two paragraphs would run
        // together, and a divider's "---" would turn the paragraph above it into a heading.
        out.push_back("");
    }

    std::string markdown;
    // The last element is an empty string, with or without blocks, so the file ends in a line
    // feed.
    for (size_t i = 0; i < out.size(); ++i) markdown += (i ? "\n" : "") + out[i];
    constexpr std::string_view extension = ".md";
    auto file = directory / (PublishText::safeFileName(doc.title, extension.size()) + std::string(extension));
    PublishFile::write(file, markdown);

    output.files.push_back(file);
    output.files.insert(output.files.end(), images.begin(), images.end());
    output.text = std::move(markdown);
    output.title = doc.title;
    output.titles = {doc.title};
    // The plain text comes from the blocks themselves and so carries no Markdown marks, unlike
    // output.text.
    output.body = doc.plainBody();
    output.tags = doc.tags;
    return output;
}

}  // namespace velloran::MarkdownBundle
