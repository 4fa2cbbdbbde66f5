#include <cstdio>
#include <cstdlib>

#include "Platform/Text/RTF.h"

// RTF as other applications put it on a pasteboard: read, written and read again to the same text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velloran;
    AttributedText text;
    try {
        text = RTF::read(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const RTFError&) {
        return 0;
    }
    if (RTF::read(RTF::write(text)).text() != text.text()) {
        std::fprintf(stderr, "fuzz check failed: written RTF reads back another text\n");
        std::abort();
    }
    return 0;
}
