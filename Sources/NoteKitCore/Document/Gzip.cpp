#include "NoteKitCore/Document/Gzip.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>

#include "NoteKitCore/Document/VelloranError.h"

namespace velloran::Gzip {

namespace {

constexpr size_t passSize = 65536;
// Deflate cannot expand data by more than this factor, so a size hint beyond it is not the real one.
constexpr size_t deflateMaximumRatio = 1032;
constexpr size_t gzipHeaderSize = 10;
constexpr uint8_t headerChecksumFlag = 0x02;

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

struct DecompressorFree {
    void operator()(libdeflate_decompressor* decompressor) const { libdeflate_free_decompressor(decompressor); }
};

// One per thread: it holds only tables that every call rebuilds.
libdeflate_decompressor& decompressor() {
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> instance;
    if (!instance) instance.reset(libdeflate_alloc_decompressor());
    if (!instance) throw VelloranError::readFailed("无法解压笔记正文");
    return *instance;
}

// The inflated size a gzip stream states in its last four bytes, when it is plausible for the input and
// within the cap. Bytes after the stream, which readers ignore, make it wrong; the caller then falls back.
std::optional<size_t> statedSize(std::span<const uint8_t> input) {
    if (input.size() < gzipHeaderSize + 8) return std::nullopt;
    const uint8_t* tail = input.data() + input.size() - 4;
    size_t size = size_t{tail[0]} | size_t{tail[1]} << 8 | size_t{tail[2]} << 16 | size_t{tail[3]} << 24;
    if (size > maxInflatedSize || size > input.size() * deflateMaximumRatio) return std::nullopt;
    return size;
}

}  // namespace

std::vector<uint8_t> decompress(std::span<const uint8_t> input) {
    if (input.size() < 2 || input[0] != 0x1F || input[1] != 0x8B) return {input.begin(), input.end()};
    // The whole-buffer inflater needs the output size up front, and does not check a header checksum;
    // anything else takes the streaming path, which checks everything and grows as it goes.
    auto size = statedSize(input);
    if (!size || (input[3] & headerChecksumFlag) != 0) return inflate(input, 31);
    std::vector<uint8_t> output(*size);
    size_t consumed = 0, produced = 0;
    auto status = libdeflate_gzip_decompress_ex(&decompressor(), input.data(), input.size(), output.data(),
                                                output.size(), &consumed, &produced);
    if (status == LIBDEFLATE_INSUFFICIENT_SPACE) return inflate(input, 31);
    if (status != LIBDEFLATE_SUCCESS) throw VelloranError::readFailed("笔记正文解压失败");
    output.resize(produced);
    return output;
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
