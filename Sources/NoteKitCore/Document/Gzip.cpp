#include "NoteKitCore/Document/Gzip.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "NoteKitCore/Document/VelloranError.h"

namespace velloran::Gzip {

namespace {

constexpr size_t passSize = 65536;

// Ends the zlib stream however inflation leaves. zlib keeps a pointer to the stream, so it never moves.
class InflateStream {
public:
    explicit InflateStream(int windowBits) {
        if (inflateInit2(&stream, windowBits) != Z_OK) throw VelloranError::readFailed("无法解压笔记正文");
    }
    ~InflateStream() { inflateEnd(&stream); }
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;

    z_stream stream{};
};

}  // namespace

std::vector<uint8_t> decompress(std::span<const uint8_t> input) {
    if (input.size() >= 2 && input[0] == 0x1F && input[1] == 0x8B) return inflate(input, 31);
    return {input.begin(), input.end()};
}

std::vector<uint8_t> inflate(std::span<const uint8_t> input, int windowBits) {
    if (input.empty()) throw VelloranError::readFailed("笔记正文是空的");
    InflateStream owner(windowBits);
    z_stream& zs = owner.stream;
    zs.next_in = const_cast<Bytef*>(input.data());
    size_t unread = input.size();

    std::vector<uint8_t> output;
    // Note bodies compress to about a quarter; start near the final size to spare regrowth.
    output.reserve(std::min(input.size() * 4 + passSize, maxInflatedSize + passSize));
    while (true) {
        // zlib counts input in 32 bits; a larger blob is handed over in slices.
        if (zs.avail_in == 0 && unread > 0) {
            zs.avail_in = static_cast<uInt>(std::min<size_t>(unread, std::numeric_limits<uInt>::max()));
            unread -= zs.avail_in;
        }
        size_t start = output.size();
        output.resize(start + passSize);
        zs.next_out = output.data() + start;
        zs.avail_out = static_cast<uInt>(passSize);
        int status = ::inflate(&zs, Z_NO_FLUSH);
        size_t produced = passSize - zs.avail_out;
        output.resize(start + produced);
        if (output.size() > maxInflatedSize) throw VelloranError::readFailed("笔记正文解压失败");
        if (status == Z_STREAM_END) return output;
        if (status != Z_OK || produced == 0) throw VelloranError::readFailed("笔记正文解压失败");
    }
}

}  // namespace velloran::Gzip
