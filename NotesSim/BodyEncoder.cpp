/*
 * Turns a parsed note into a gzip-compressed protobuf body. encode() calls message() and then
 * gzip(); message() wraps the text and one runMessage() per run in two outer messages. Inner
 * messages are finished first, because each is written as a bytes field of its parent. Optional
 * values of a run are written only when set, so a plain run carries just its length.
 */
#include "NotesSim/BodyEncoder.h"

#include <zlib.h>

#include <bit>
#include <stdexcept>

#include "NotesSim/ProtoWriter.h"

namespace velloran::BodyEncoder {

namespace {

// Negative numbers go out as their 64-bit two's complement, as protobuf writes int64.
uint64_t wire(int64_t value) { return static_cast<uint64_t>(value); }

// Comes out empty when the run sets none of these values, and runMessage() then leaves field 2
// out.
std::vector<uint8_t> paragraphStyle(const ParsedRun& run) {
    ProtoWriter style;
    if (run.styleType) style.varintField(1, wire(*run.styleType));
    if (run.indent != 0) style.varintField(4, wire(run.indent));
    if (run.checklistDone) style.bytesField(5, ProtoWriter().varintField(2, wire(*run.checklistDone)).bytes());
    if (run.blockQuote) style.varintField(8, wire(*run.blockQuote));
    return std::move(style).bytes();
}

}  // namespace

std::vector<uint8_t> runMessage(const ParsedRun& run) {
    ProtoWriter out;
    out.varintField(1, wire(run.length));
    if (auto style = paragraphStyle(run); !style.empty()) out.bytesField(2, style);
    if (run.fontName || run.pointSize) {
        ProtoWriter font;
        if (run.fontName) font.bytesField(1, *run.fontName);
        // The field holds the bits of a 32-bit float, not a number: 12 points go out as
        // 0x41400000.
        if (run.pointSize) font.fixed32Field(2, std::bit_cast<uint32_t>(static_cast<float>(*run.pointSize)));
        out.bytesField(3, font.bytes());
    }
    if (run.fontWeight) out.varintField(5, wire(*run.fontWeight));
    if (run.underlined) out.varintField(6, 1);
    if (run.strikethrough) out.varintField(7, 1);
    if (run.link) out.bytesField(9, *run.link);
    if (run.attachmentID || run.attachmentUTI) {
        ProtoWriter info;
        if (run.attachmentID) info.bytesField(1, *run.attachmentID);
        if (run.attachmentUTI) info.bytesField(2, *run.attachmentUTI);
        out.bytesField(12, info.bytes());
    }
    return std::move(out).bytes();
}

std::vector<uint8_t> message(const ParsedNote& note) {
    ProtoWriter noteMessage;
    noteMessage.bytesField(2, note.text);
    for (const ParsedRun& run : note.runs) noteMessage.bytesField(5, runMessage(run));
    // Version fields as Notes writes them around the note.
    ProtoWriter document;
    document.varintField(1, 0).varintField(2, 0).bytesField(3, noteMessage.bytes());
    ProtoWriter body;
    body.varintField(1, 0).bytesField(2, document.bytes());
    return std::move(body).bytes();
}

std::vector<uint8_t> gzip(std::span<const uint8_t> bytes) {
    z_stream stream{};
    // Window bits of 31 mean the largest window, 15, plus 16, which makes zlib write a gzip header
    // and trailer.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("正文没能压缩");
    // deflateBound() gives the worst-case size, so one deflate() call with Z_FINISH has room to
    // complete.
    std::vector<uint8_t> out(deflateBound(&stream, static_cast<uLong>(bytes.size())));
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    // Tested only after deflateEnd(), so the stream's memory is released on failure too.
    if (status != Z_STREAM_END) throw std::runtime_error("正文没能压缩");
    return out;
}

std::vector<uint8_t> encode(const ParsedNote& note) { return gzip(message(note)); }

}  // namespace velloran::BodyEncoder
