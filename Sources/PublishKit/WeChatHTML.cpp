/*
 * Turns a document's blocks into an HTML article whose look sits in inline styles, and writes it
 * to disk. The theme's style sheet is parsed once into a flat list of rules, and the blocks are
 * then walked in order, each wrapped in an element whose style is looked up by tag name. Tables
 * take fixed styles instead. Pictures are embedded, linked or replaced by a numbered placeholder,
 * depending on the image mode. Copied files and notices are gathered beside the HTML and end up in
 * the publishing output. Pictures are copied during rendering, so before the article itself is
 * written.
 */
#include "PublishKit/WeChatHTML.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <map>

#include "Platform/Base64.h"
#include "Platform/FileContents.h"
#include "Platform/HTMLEscape.h"
#include "Platform/Unicode.h"
#include "PublishKit/PublishFile.h"
#include "PublishKit/PublishImage.h"
#include "PublishKit/PublishText.h"
#include "PublishKit/ThemeFiles.h"

namespace velloran::WeChatHTML {

namespace {

namespace fs = std::filesystem;
using Kind = PublishBlock::Kind;

// Larger pictures are not embedded: the article would grow past what the editor takes in one paste.
constexpr uintmax_t maximumEmbeddedBytes = 2'000'000;

// Used for header and body cells alike; theme rules for table cells have no effect on it.
constexpr std::string_view cellStyle =
    "border: 1px solid #dddddd; padding: 6px 10px; font-size: 14px; line-height: 22px; color: #333333";

// Splits at every separator and keeps empty pieces: "a;;b" gives "a", "" and "b", and an empty
// text gives one empty piece. The pieces are views, so the text must outlive them.
std::vector<std::string_view> pieces(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (true) {
        auto end = text.find(separator, start);
        out.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return out;
        // After a trailing separator, start equals the text's size, which substr still accepts:
        // the last piece is then empty.
        start = end + 1;
    }
}

// Nothing is put in a comment's place, so text on its two sides is joined.
std::string withoutComments(std::string_view css) {
    std::string out;
    size_t at = 0;
    while (true) {
        auto open = css.find("/*", at);
        auto close = open == std::string_view::npos ? std::string_view::npos : css.find("*/", open + 2);
        if (close == std::string_view::npos) break;
        out += css.substr(at, open - at);
        at = close + 2;
    }
    // Also reached when a comment is never closed: the text from its opening mark on is then kept,
    // not dropped.
    out += css.substr(at);
    return out;
}

// A whole text read as a floating-point number: an optional "+", then what from_chars reads.
std::optional<double> number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up, so "1.5em" or "24px" is no number. from_chars also reads
    // "inf" and "nan", which callers have to expect.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The style is attribute text: a theme's quotes (a quoted font name) must not end the attribute.
std::string element(std::string_view tag, const std::string& style, std::string_view content) {
    std::string open = style.empty() ? "<" + std::string(tag) + ">"
                                     : "<" + std::string(tag) + " style=\"" + HTMLEscape::textAndQuotes(style) + "\">";
    // The content goes in unescaped: callers pass finished HTML.
    return open + std::string(content) + "</" + std::string(tag) + ">";
}

// The label carries the picture's number and, when a copy was made, its path, so that the reader
// knows which file to upload where. The grey colour and the centring win over the theme's
// paragraph rules.
std::string placeholder(int number, const std::optional<std::string>& file, const std::vector<CSSRule>& rules) {
    std::string label = "【图片 " + std::to_string(number) +
                        (file ? "：请在这里上传 " + HTMLEscape::textAndQuotes(*file) : std::string("：请在这里上传图片")) +
                        "】";
    return element("p", styleText("p", rules, "color: #999999; text-align: center"), label);
}

// The picture copied (or, for a data address, written out) into the folder's "images" under
// "图片<number>.<extension>"; none when there is no folder, no picture, or the file system refuses.
// Why a picture file was refused is added to `refusals`.
std::optional<fs::path> copied(const PublishBlock& block, const std::optional<fs::path>& directory, int number,
                               std::vector<std::string>& refusals) {
    if (!directory || !block.imagePath) return std::nullopt;
    const std::string& source = *block.imagePath;
    bool data = PublishImage::isDataAddress(source);
    // A web address is neither a data address nor a local file, so nothing is copied for it.
    if (!data && !PublishImage::isLocalFile(source)) return std::nullopt;
    auto name = block.imageName ? *block.imageName : PublishText::lastPathComponent(source);
    auto extension = PublishText::pathExtension(name);
    std::string target = "图片" + std::to_string(number) + (extension.empty() ? "" : "." + extension);
    // Only a name without an extension is looked into: a data address is asked for its type, a
    // file for its first bytes. If neither tells, the copy is named without one, such as "图片3".
    if (extension.empty()) {
        auto found = data ? PublishImage::dataExtension(source) : sniffExtension(source);
        if (found) target += "." + *found;
    }
    auto images = *directory / "images";
    std::error_code error;
    fs::create_directories(images, error);
    if (error) return std::nullopt;
    auto placed = PublishImage::place(source, images / target);
    // Recorded before the check for success, so that the reason survives when no path is returned.
    if (placed.refusal) refusals.push_back(*placed.refusal);
    if (!placed.placed) return std::nullopt;
    return images / target;
}

// The source is inserted as it is, so it must already be fit for a quoted attribute: callers
// escape an address or build the data address from a fixed MIME type and Base64.
std::string imageTag(const std::string& source) {
    return "<img src=\"" + source + "\" style=\"max-width: 100%\">";
}

// The number is the picture's place among the article's pictures, counted from 1; it ties together
// the placeholder, the copied file's name and the notice.
Rendered imageHTML(const PublishBlock& block, int number, const PublishOptions& options,
                   const std::optional<fs::path>& directory, const std::vector<CSSRule>& rules) {
    auto name = block.imageName ? *block.imageName : block.text;
    // Shared by the folder mode and by the fallback of the embedding mode. It sets a placeholder
    // whether or not the copy succeeds, and returns whether there is a copy, so the caller decides
    // on the notice.
    auto placeCopy = [&](Rendered& out) {
        std::vector<std::string> refusals;
        auto copy = copied(block, directory, number, refusals);
        if (copy) out.files.push_back(*copy);
        out.html = placeholder(number, copy ? std::optional("images/" + copy->filename().string()) : std::nullopt,
                               rules);
        out.notices.insert(out.notices.end(), refusals.begin(), refusals.end());
        return copy.has_value();
    };
    Rendered out;
    switch (options.imageMode) {
        case WeChatImageMode::folder:
            if (!placeCopy(out)) out.notices.push_back("第 " + std::to_string(number) + " 张图片没有找到原图，只放了占位。");
            break;
        case WeChatImageMode::dataURI: {
            auto bytes = block.imagePath ? PublishImage::bytes(*block.imagePath, maximumEmbeddedBytes) : std::nullopt;
            if (bytes) {
                auto typeName = name;
                // The MIME type is taken from a file name, so a name without an extension borrows
                // one from the data address: "photo" holding a GIF becomes "photo.gif" and gives
                // "image/gif" rather than the PNG default.
                if (PublishText::pathExtension(typeName).empty())
                    if (auto extension = PublishImage::dataExtension(*block.imagePath)) typeName += "." + *extension;
                out.html = imageTag("data:" + mimeType(typeName) + ";base64," +
                                    Base64::encode(std::vector<uint8_t>(bytes->begin(), bytes->end())));
            } else {
                // The result is not needed: the notice below holds either way, and the placeholder
                // names the copy if one was made.
                placeCopy(out);
                out.notices.push_back("图片没有内嵌，已改成占位。");
            }
            break;
        }
        case WeChatImageMode::remote: {
            auto base = Unicode::trimWhiteSpace(options.imageBaseURL);
            std::string address;
            if (block.imagePath && PublishImage::isWebAddress(*block.imagePath)) {
                // A picture already on the web keeps its own address, even when a base address is
                // set.
                address = *block.imagePath;
            } else if (base.empty()) {
                out.html = placeholder(number, std::nullopt, rules);
                out.notices.push_back("没有图片地址，已改成占位。");
                break;
            } else {
                // The slash is added only where the base lacks one, so both ways of writing the
                // base give the same address.
                address = base + (base.ends_with('/') ? "" : "/") + name;
            }
            out.html = imageTag(HTMLEscape::textAndQuotes(address));
            break;
        }
    }
    return out;
}

}  // namespace

// The transparent comparison lets a name be looked up without building a string. The set is built
// on the first call and shared afterwards.
const std::set<std::string, std::less<>>& allowed() {
    static const std::set<std::string, std::less<>> names{
        "color", "font-size", "font-weight", "font-style", "font-family", "line-height", "letter-spacing",
        "text-align", "text-decoration", "text-indent", "background", "background-color", "border",
        "border-radius", "border-left", "border-bottom", "border-top", "padding", "padding-left", "padding-right",
        "padding-top", "padding-bottom", "margin", "margin-top", "margin-bottom", "margin-left", "margin-right",
        "white-space", "max-width"};
    return names;
}

// Works by splitting at "}", then at the first "{", so a last rule without its closing brace is
// still read, while text without an opening brace is skipped. The rules own their strings and do
// not depend on the text passed in.
std::vector<CSSRule> parse(std::string_view css) {
    std::vector<CSSRule> rules;
    auto text = withoutComments(css);
    for (auto piece : pieces(text, '}')) {
        auto open = piece.find('{');
        if (open == std::string_view::npos) continue;
        std::vector<std::pair<std::string, std::string>> declarations;
        for (auto declaration : pieces(piece.substr(open + 1), ';')) {
            // Only the first colon splits, so a value may hold further ones.
            auto colon = declaration.find(':');
            if (colon == std::string_view::npos) continue;
            auto name = Unicode::trimWhiteSpace(declaration.substr(0, colon));
            auto value = Unicode::trimWhiteSpace(declaration.substr(colon + 1));
            if (name.empty() || value.empty()) continue;
            declarations.emplace_back(Unicode::lowercased(name), value);
        }
        // A group is spread out: "h1, h2 { color: red }" gives two rules, each with its own copy
        // of the declarations.
        for (auto selector : pieces(piece.substr(0, open), ',')) {
            auto trimmed = Unicode::trimWhiteSpace(selector);
            if (!trimmed.empty()) rules.push_back({trimmed, declarations});
        }
    }
    return rules;
}

// The text is wrapped in a rule with a dummy selector so that the style sheet's parser can read
// it. Order and repeated names are kept.
std::string inlineStyle(std::string_view declarations) {
    std::string out;
    for (const auto& rule : parse("x { " + std::string(declarations) + " }"))
        for (const auto& [name, value] : rule.declarations)
            if (allowed().contains(name)) out += (out.empty() ? "" : "; ") + name + ": " + value;
    return out;
}

// With a font size of "15px", "1.6" becomes "24px". A value with a unit or a keyword, such as
// "28px" or "normal", is not a plain number and comes back trimmed but otherwise unchanged.
std::string pixelLineHeight(std::string_view value, const std::optional<std::string>& fontSize) {
    auto trimmed = Unicode::trimSpace(value);
    auto factor = number(trimmed);
    if (!factor) return trimmed;
    double size = 16;
    if (fontSize) {
        auto text = Unicode::trimSpace(*fontSize);
        // Dropping "px" leaves a bare number to read; a size in another unit, such as "1.2em",
        // still fails to read and counts as 16.
        for (auto at = text.find("px"); at != std::string::npos; at = text.find("px", at)) text.erase(at, 2);
        size = number(text).value_or(16);
    }
    double pixels = std::round(*factor * size);
    // Infinite, undefined or out-of-range products have no pixel form; the value stays as it was.
    if (!std::isfinite(pixels) || std::fabs(pixels) >= 9.2e18) return trimmed;
    // The bound above lies just under the largest int64_t, so the cast cannot overflow.
    return std::to_string(static_cast<int64_t>(pixels)) + "px";
}

// There is no specificity: among rules for the same tag, the later declaration of a property
// replaces the earlier one. Selectors are compared with case, so a rule for "P" does not reach
// "p".
std::string styleText(std::string_view tag, const std::vector<CSSRule>& rules, std::string_view extra) {
    std::map<std::string, std::string> properties;
    for (const auto& rule : rules) {
        if (rule.selector != tag) continue;
        for (const auto& [name, value] : rule.declarations)
            if (allowed().contains(name)) properties[name] = value;
    }
    // Held in a variable because the pieces below are views into it. Extra declarations pass the
    // same list of allowed properties as the theme's.
    auto overrides = inlineStyle(extra);
    for (auto declaration : pieces(overrides, ';')) {
        if (declaration.empty()) continue;
        auto colon = declaration.find(':');
        if (colon == std::string_view::npos) continue;
        properties[Unicode::trimSpace(declaration.substr(0, colon))] = Unicode::trimSpace(declaration.substr(colon + 1));
    }
    // Done after the extra declarations are merged, so that the line height is worked out from the
    // font size that finally applies.
    if (auto lineHeight = properties.find("line-height"); lineHeight != properties.end()) {
        auto fontSize = properties.find("font-size");
        lineHeight->second = pixelLineHeight(
            lineHeight->second, fontSize == properties.end() ? std::nullopt : std::optional(fontSize->second));
    }
    // The map's sorted order puts a shorthand before its longhands, "border" before "border-left",
    // so the more specific property comes later and takes effect.
    std::string out;
    for (const auto& [name, value] : properties) out += (out.empty() ? "" : "; ") + name + ": " + value;
    return out;
}

// The first row is always drawn as the header. Cells are inserted as finished HTML, and rows of
// unequal length are not filled up.
std::string tableHTML(const PublishBlock& table) {
    std::string out = "<table style=\"border-collapse: collapse; width: 100%; margin-bottom: 16px\"><tbody>";
    for (size_t row = 0; row < table.cellHTML.size(); ++row) {
        out += "<tr>";
        for (const auto& cell : table.cellHTML[row]) {
            if (row == 0)
                out += "<th style=\"" + std::string(cellStyle) + "; background-color: #f6f6f6; font-weight: 700\">" +
                       cell + "</th>";
            else
                out += "<td style=\"" + std::string(cellStyle) + "\">" + cell + "</td>";
        }
        out += "</tr>";
    }
    return out + "</tbody></table>";
}

Rendered render(const PublishDoc& doc, std::string_view css, const PublishOptions& options,
                const std::optional<fs::path>& directory) {
    auto rules = parse(css);
    // An opening block that repeats the title is left out of the article; the title is handed over
    // separately in the output.
    auto begin = doc.blocks.begin() + (doc.opensWithTitle() ? 1 : 0);
    Rendered out;
    std::vector<std::string> parts;
    // Counts image blocks only, including those that end as placeholders, so that a failed picture
    // does not shift the numbers after it.
    int images = 0;
    for (auto block = begin; block != doc.blocks.end(); ++block) {
        switch (block->kind) {
            case Kind::heading: {
                // Only two heading sizes exist here: levels below 2 use the theme's "h1" rules,
                // all deeper ones its "h2" rules.
                auto tag = block->level < 2 ? "h1" : "h2";
                parts.push_back(element(tag, styleText(tag, rules, ""), block->html));
                break;
            }
            case Kind::paragraph: parts.push_back(element("p", styleText("p", rules, ""), block->html)); break;
            case Kind::quote:
                parts.push_back(element("blockquote", styleText("blockquote", rules, ""), block->html));
                break;
            case Kind::code:
                // Given as an extra so that it overrides the theme: line breaks in the code stay
                // and long lines wrap.
                parts.push_back(element("pre", styleText("pre", rules, "white-space: pre-wrap"), block->html));
                break;
            case Kind::image: {
                auto image = imageHTML(*block, ++images, options, directory, rules);
                parts.push_back(image.html);
                out.notices.insert(out.notices.end(), image.notices.begin(), image.notices.end());
                out.files.insert(out.files.end(), image.files.begin(), image.files.end());
                break;
            }
            case Kind::divider:
                // A divider is a paragraph with a top border; the non-breaking space keeps that
                // paragraph from being empty.
                parts.push_back(element("p", styleText("p", rules, "border-top: 1px solid #dddddd"), "&nbsp;"));
                break;
            case Kind::table: parts.push_back(tableHTML(*block)); break;
        }
    }
    out.html = "<section>\n";
    for (size_t i = 0; i < parts.size(); ++i) out.html += (i ? "\n" : "") + parts[i];
    out.html += "\n</section>\n";
    return out;
}

// The article comes first in the list of files, followed by the copied pictures in document order.
PublishOutput write(const PublishDoc& doc, const PublishOptions& options, const fs::path& directory,
                    const std::optional<fs::path>& themes) {
    auto css = ThemeFiles::wechatCSS(options.theme, themes);
    auto rendered = render(doc, css, options, directory);
    auto article = directory / "公众号.html";
    PublishFile::write(article, rendered.html);
    PublishOutput output;
    output.files.push_back(article);
    output.files.insert(output.files.end(), rendered.files.begin(), rendered.files.end());
    // Moved only now, since the article file is written from the same string above.
    output.html = std::move(rendered.html);
    output.text = doc.plainBody();
    output.title = doc.title;
    output.titles = {doc.title};
    output.body = output.text;
    output.tags = doc.tags;
    output.notices = std::move(rendered.notices);
    return output;
}

// Only the extension counts, in any case: "photo.JPG" gives "image/jpeg". The file itself is not
// opened.
std::string mimeType(std::string_view name) {
    auto extension = Unicode::lowercased(PublishText::pathExtension(name));
    if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
    if (extension == "gif") return "image/gif";
    if (extension == "webp") return "image/webp";
    return "image/png";
}

std::optional<std::string> sniffExtension(const fs::path& path) {
    auto file = FileContents::open(path).file;
    if (!file) return std::nullopt;
    char head[12] = {};
    ssize_t got;
    do {
        // Reads from offset 0 and starts again when a signal interrupts the call.
        got = ::pread(file.get(), head, sizeof head, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return std::nullopt;
    // Holds only the bytes really read, so a file shorter than the buffer is not padded with
    // zeros; an empty one matches nothing below.
    std::string bytes(head, static_cast<size_t>(got));
    if (bytes.starts_with("\x89PNG")) return "png";
    if (bytes.starts_with("\xFF\xD8")) return "jpg";
    if (bytes.starts_with("GIF")) return "gif";
    // The file type box has its name at offset 4, followed by the brand; leaving the brand's last
    // letter open accepts both "heic" and "heix". The size is checked first because substr throws
    // when fewer than 4 bytes were read.
    if (bytes.size() == 12 && bytes.substr(4).starts_with("ftyphei")) return "heic";
    return std::nullopt;
}

}  // namespace velloran::WeChatHTML
