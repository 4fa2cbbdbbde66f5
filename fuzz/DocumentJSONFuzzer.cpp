#include "FuzzChecks.h"

// A JSON document form through the reader; whatever it accepts must render and read back.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velloran;
    nlohmann::json value = nlohmann::json::parse(data, data + size, nullptr, false);
    if (value.is_discarded()) return 0;
    try {
        velloran::fuzz::checkBlocks(value.get<Blocks>(), size);
    } catch (const JSONReadError&) {
    } catch (const nlohmann::json::exception&) {
    }
    try {
        (void)value.get<NoteDoc>();
    } catch (const JSONReadError&) {
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
