#include "NoteKitCore/Document/ImagePlacement.h"

#include "NoteKitCore/Document/InlineImage.h"
#include "NoteKitCore/Document/MarkdownParser.h"

namespace velloran::ImagePlacement {

namespace {

// Images inside running text are links by then, so only quotes are searched further.
bool anyPlaceable(const Blocks& blocks) {
    for (const auto& block : blocks) {
        if (const auto* quote = block.as<QuoteBlock>(); quote && anyPlaceable(quote->blocks)) return true;
        if (const auto* image = block.as<ImageBlock>(); image && InlineImage::load(*image->attachment)) return true;
    }
    return false;
}

}  // namespace

bool containsImages(std::string_view markdown) {
    if (markdown.find("![") == std::string_view::npos) return false;
    return anyPlaceable(MarkdownParser::blocks(markdown));
}

}  // namespace velloran::ImagePlacement
