#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>

#include "Platform/Desktop/SessionCodec.h"

namespace {

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

}  // namespace

// A line from a peer of the desktop session: the codec takes no line that nlohmann's strict reader
// refuses, and a message it takes is written as a line that reads back as the same message.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velloran;
    std::string_view line(reinterpret_cast<const char*>(data), size);
    SessionMessage message;
    try {
        message = SessionCodec::decode(line);
    } catch (const SessionCodec::Malformed&) {
        return 0;
    }
    if (!nlohmann::json::accept(line)) fault("a line that is not JSON was read");
    auto written = SessionCodec::encode(message);
    if (SessionCodec::encode(SessionCodec::decode(written)) != written) fault("a written line reads back as another message");
    return 0;
}
