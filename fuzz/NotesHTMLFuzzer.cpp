#include "FuzzChecks.h"
#include "NoteKitCore/Document/NotesHTML.h"

// HTML as the Notes scripting interface returns it, through the reader.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velloran;
    velloran::fuzz::checkBlocks(NotesHTML::blocks(std::string_view(reinterpret_cast<const char*>(data), size)), size);
    return 0;
}
