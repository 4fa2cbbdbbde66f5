#include "FuzzChecks.h"
#include "NoteKitCore/Document/MarkdownParser.h"

// Markdown text through import, and the imported blocks through export and import again.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velloran;
    auto blocks = MarkdownParser::blocks(std::string_view(reinterpret_cast<const char*>(data), size));
    velloran::fuzz::checkBlocks(blocks, size);
    auto again = MarkdownParser::blocks(MarkdownExporter::exportBlocks(blocks).markdown);
    velloran::fuzz::checkBlocks(again, size);
    return 0;
}
