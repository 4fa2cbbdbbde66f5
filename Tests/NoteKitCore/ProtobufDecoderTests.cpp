/*
 * Feeds hand-built and deliberately damaged bytes through the stages that turn a stored note body
 * into text and runs: gzip inflation, splitting a message into fields, and the descent from the
 * top-level message through document and note to the runs. Small helpers wrap a run or a note in
 * its outer messages, so a test spells out just the part it is about. Failures are compared by
 * message, which tells the stages apart.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <limits>

#include "NoteKitCore/Document/Gzip.h"
#include "NoteKitCore/Document/ProtoReader.h"
#include "NoteKitCore/Document/ProtobufDecoder.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "NotesSim/BodyEncoder.h"
#include "NotesSim/ProtoWriter.h"

using namespace velloran;

namespace {

using Bytes = std::vector<uint8_t>;

// A body whose note message is `note`, wrapped in the document and top-level messages.
Bytes bodyWithNote(const Bytes& note) {
    return ProtoWriter().bytesField(2, ProtoWriter().bytesField(3, note).bytes()).bytes();
}

// The text is a fixed "x" in field 2 and the run goes into field 5, so whatever a test finds in
// the result comes from the run.
Bytes noteWithRun(const Bytes& run) { return bodyWithNote(ProtoWriter().bytesField(2, "x").bytesField(5, run).bytes()); }

ParsedRun onlyRun(const Bytes& run) {
    ParsedNote note = ProtobufDecoder::note(noteWithRun(run));
    // ASSERT cannot be used in a function that returns a value, so the count is only expected
    // here, and an empty list falls back to a default run instead of being indexed.
    EXPECT_EQ(note.runs.size(), 1u);
    return note.runs.empty() ? ParsedRun{} : note.runs[0];
}

// Returns the message so that callers can compare it. An action that does not throw yields "(no
// error)", which equals no expected message and so fails the caller's comparison.
std::string readFailure(const std::function<void()>& action) {
    try {
        action();
    } catch (const VelloranError& error) {
        EXPECT_EQ(error.code, "READ_FAILED");
        return error.message;
    }
    return "(no error)";
}

// Gives length - 1 bytes that carry only the continuation bit, then a final 1. The length must be
// at least 1, since the subtraction is unsigned. Ten bytes are the most a 64-bit varint may take,
// and eleven are too many.
Bytes overlongVarint(size_t length) {
    Bytes out(length - 1, 0x80);
    out.push_back(0x01);
    return out;
}

}  // namespace

TEST(ProtobufDecoder, EveryReadFailureHasItsMessage) {
    Bytes gzipped = BodyEncoder::encode(ParsedNote{"text", {ParsedRun{4}}});
    Bytes cutShort(gzipped.begin(), gzipped.begin() + static_cast<ptrdiff_t>(gzipped.size() / 2));
    Bytes corrupt = gzipped;
    // Index 12 lies past the ten-byte gzip header, so the magic bytes survive and the blob still
    // goes to inflation, where it fails.
    corrupt[12] ^= 0xFF;
    Bytes longTag = ProtoWriter().raw(overlongVarint(11)).bytes();
    // Field 2 of the run holds a lone 0x08, the tag of a varint with no value after it. The damage
    // sits two messages below the note, yet must fail the whole decode.
    Bytes damagedRun = noteWithRun(ProtoWriter().varintField(1, 3).bytesField(2, Bytes{0x08}).bytes());

    // The call is stored rather than made, so that it throws inside readFailure and not while the
    // table is built.
    struct Case {
        std::function<void()> action;
        std::string message;
    };
    // A tag byte is the field number times 8 plus the wire type: 0x02 is field 0, 0x0B opens a
    // group in field 1, and 0x12 is field 2 with a length. The nine 0xFF bytes and 0x01 spell the
    // length 2^64 - 1, which would wrap round if it were added to a position unchecked.
    const std::vector<Case> cases = {
        {[] { Gzip::inflate({}, 31); }, "笔记正文是空的"},
        {[&] { Gzip::inflate(gzipped, 99); }, "无法解压笔记正文"},
        {[&] { ProtobufDecoder::note(cutShort); }, "笔记正文解压失败"},
        {[&] { ProtobufDecoder::note(corrupt); }, "笔记正文解压失败"},
        {[] { ProtobufDecoder::note(Bytes{0x02, 0x00}); }, "笔记正文的字段编号不合法"},
        {[] { ProtobufDecoder::note(Bytes{0x0B}); }, "笔记正文有无法跳过的字段"},
        {[] { ProtobufDecoder::note(Bytes{0x12, 0x05, 0x00}); }, "笔记正文被截断"},
        {[] { ProtobufDecoder::note(Bytes{0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}); },
         "笔记正文被截断"},
        {[] { ProtobufDecoder::note(Bytes{0x08, 0x80}); }, "笔记正文被截断"},
        {[] { ProtobufDecoder::note(Bytes{0x0D, 0x01, 0x02}); }, "笔记正文被截断"},
        {[] { ProtobufDecoder::note(Bytes{0x09, 0x01, 0x02, 0x03}); }, "笔记正文被截断"},
        {[&] { ProtobufDecoder::note(damagedRun); }, "笔记正文被截断"},
        {[&] { ProtobufDecoder::note(longTag); }, "笔记正文的整数过长"},
        {[] { ProtobufDecoder::note(Bytes{}); }, "笔记正文里没有 document"},
        {[] { ProtobufDecoder::note(Bytes{0x10, 0x01}); }, "笔记正文里没有 document"},
        {[] { ProtobufDecoder::note(ProtoWriter().bytesField(2, "").bytes()); }, "笔记正文里没有 note"},
    };
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(readFailure(cases[i].action), cases[i].message) << "case " << i;
}

TEST(ProtobufDecoder, InflationBoundsAndEdges) {
    // An exact multiple of the pass size: the last pass yields nothing but ends the stream.
    Bytes exact(2 * 65536, 'a');
    EXPECT_EQ(Gzip::decompress(BodyEncoder::gzip(exact)), exact);

    // Trailing bytes after the first gzip member are ignored.
    Bytes body = BodyEncoder::encode(ParsedNote{"hello", {}});
    Bytes trailing = body;
    // The added bytes begin with the gzip magic, so they look like the start of a second member
    // and would fail if they were inflated.
    trailing.insert(trailing.end(), {0x1F, 0x8B, 0xDE, 0xAD});
    EXPECT_EQ(ProtobufDecoder::note(trailing).text, "hello");

    // Without the magic bytes the blob is protobuf already.
    EXPECT_EQ(ProtobufDecoder::note(BodyEncoder::message(ParsedNote{"plain", {}})).text, "plain");
    // One byte is too short to hold both magic bytes, so it comes back unchanged.
    EXPECT_EQ(Gzip::decompress(Bytes{0x1F}), Bytes{0x1F});

    // A stated size that is wrong either way fails like other damage; a header with its own checksum
    // inflates like any other.
    for (int delta : {-1, 1}) {
        Bytes lying = body;
        // A gzip member ends with its inflated size in four little-endian bytes, so this is the
        // lowest one.
        lying[lying.size() - 4] = static_cast<uint8_t>(lying[lying.size() - 4] + delta);
        EXPECT_EQ(readFailure([&] { Gzip::decompress(lying); }), "笔记正文解压失败") << delta;
    }
    Bytes headerChecksum = body;
    // Bit 0x02 of the flag byte announces a header checksum. It must be set before the CRC is
    // taken, because the flag byte is among the ten bytes covered.
    headerChecksum[3] |= 0x02;
    uint32_t crc = static_cast<uint32_t>(::crc32(0, headerChecksum.data(), 10));
    // The format stores just the low 16 bits of the CRC-32, low byte first, straight after the
    // fixed header.
    headerChecksum.insert(headerChecksum.begin() + 10, {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)});
    EXPECT_EQ(Gzip::decompress(headerChecksum), Gzip::decompress(body));

    // A body that inflates past the cap fails instead of exhausting memory.
    Bytes huge = BodyEncoder::gzip(Bytes(Gzip::maxInflatedSize + 1, 0));
    // The input is one byte over the cap once inflated, so this also pins the limit itself.
    EXPECT_EQ(readFailure([&] { Gzip::decompress(huge); }), "笔记正文解压失败");
}

TEST(ProtoReader, VarintsAndSkippedFields) {
    Bytes tenBytes = ProtoWriter().tag(1, 0).raw(overlongVarint(10)).bytes();
    auto fields = ProtoReader(tenBytes).fields();
    ASSERT_EQ(fields.size(), 1u);
    // Nine bytes of seven zero bits fill bits 0 to 62, and the tenth byte puts its 1 in bit 63.
    EXPECT_EQ(fields[0].varint, uint64_t{1} << 63);

    Bytes allOnes = ProtoWriter().varintField(3, ~uint64_t{0}).bytes();
    EXPECT_EQ(ProtoReader(allOnes).fields()[0].varint, ~uint64_t{0});

    Bytes mixed = ProtoWriter().fixed64Field(4, 7).fixed32Field(5, 0x01020304).bytesField(6, "ab").bytes();
    fields = ProtoReader(mixed).fields();
    // The fixed64 field is stepped over by its eight bytes and not returned, so field 5 comes
    // first.
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0].number, 5u);
    EXPECT_EQ(fields[0].fixed32, 0x01020304u);
    EXPECT_EQ(fields[1].bytes, (Bytes{'a', 'b'}));
}

TEST(ProtobufDecoder, WalksTheMessagePath) {
    Bytes run = ProtoWriter().varintField(1, 2).bytes();
    Bytes note = ProtoWriter()
                     .fixed64Field(1, 9)
                     .bytesField(3, Bytes{0x0B})  // a group inside a message that is never split
                     .bytesField(2, "\xE6\x96\x87\xE5\xAD\x97")
                     .bytesField(2, "second text is ignored")
                     .varintField(5, 1)  // a run that is not length-delimited is passed over
                     .bytesField(5, run)
                     .bytesField(5, run)
                     .bytes();
    // The second field 3 would fail if it were split: 'i' is 0x69, a tag with wire type 1, which
    // needs eight bytes where six are left.
    Bytes document = ProtoWriter().varintField(3, 1).bytesField(3, note).bytesField(3, "ignored").bytes();
    // On the way down, fields 2 of another wire type are passed over until a length-delimited one
    // turns up.
    Bytes body = ProtoWriter().varintField(2, 5).fixed64Field(2, 1).bytesField(2, document).bytes();
    ParsedNote parsed = ProtobufDecoder::note(body);
    EXPECT_EQ(parsed.text, "文字");
    EXPECT_EQ(parsed.runs, (std::vector<ParsedRun>{ParsedRun{2}, ParsedRun{2}}));

    // No text field, or text that is not UTF-8: the empty text, runs still decoded.
    EXPECT_EQ(ProtobufDecoder::note(bodyWithNote(ProtoWriter().bytesField(5, run).bytes())),
              (ParsedNote{"", {ParsedRun{2}}}));
    // 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte.
    EXPECT_EQ(ProtobufDecoder::note(bodyWithNote(ProtoWriter().bytesField(2, "\xC3\x28").bytes())),
              (ParsedNote{}));

    // A group fails the decode inside any message on the path, a run's sub-messages included.
    for (uint64_t subField : {2, 3, 12}) {
        // 0x1B is field 3 with wire type 3, the start of a group.
        Bytes withGroup = ProtoWriter().bytesField(subField, Bytes{0x1B}).bytes();
        EXPECT_EQ(readFailure([&] { ProtobufDecoder::note(noteWithRun(withGroup)); }),
                  "笔记正文有无法跳过的字段")
            << subField;
    }
    // 0x1C is the end of a group, here in the checklist message inside the paragraph style.
    Bytes groupInChecklist = ProtoWriter().bytesField(2, ProtoWriter().bytesField(5, Bytes{0x1C}).bytes()).bytes();
    EXPECT_EQ(readFailure([&] { ProtobufDecoder::note(noteWithRun(groupInChecklist)); }),
              "笔记正文有无法跳过的字段");
}

// Unlike the message path, a run's attributes do not search on past a field of the wrong type: the
// first one of its number decides, and the attribute keeps its default.
TEST(ProtobufDecoder, RunAttributesTakeTheFirstFieldOfTheirNumber) {
    // All 64 bits set is -1 as a signed number, which reads as no style type.
    Bytes minusOne = ProtoWriter().bytesField(2, ProtoWriter().varintField(1, ~uint64_t{0}).bytes()).bytes();
    EXPECT_FALSE(onlyRun(minusOne).styleType.has_value());

    Bytes noDoneField = ProtoWriter().bytesField(2, ProtoWriter().bytesField(5, "").bytes()).bytes();
    // A checklist message that is present but empty counts as not done, which differs from having
    // no checklist.
    EXPECT_EQ(onlyRun(noDoneField).checklistDone, 0);

    // The first field 2 of the font is a varint: no point size, though a fixed32 follows.
    Bytes sizeAsVarint =
        ProtoWriter().bytesField(3, ProtoWriter().varintField(2, 24).fixed32Field(2, 0x41C00000).bytes()).bytes();
    EXPECT_FALSE(onlyRun(sizeAsVarint).pointSize.has_value());
    Bytes size = ProtoWriter().bytesField(3, ProtoWriter().fixed32Field(2, 0x41C00000).bytes()).bytes();
    // 0x41C00000 is the float 1.5 times 2^4, hence 24.
    EXPECT_EQ(onlyRun(size).pointSize, 24.0);

    // A paragraph style that is not length-delimited leaves everything at its default.
    EXPECT_EQ(onlyRun(ProtoWriter().varintField(2, 1).bytesField(2, minusOne).bytes()), ParsedRun{});

    Bytes idOnly = ProtoWriter().bytesField(12, ProtoWriter().bytesField(1, "ID-1").bytes()).bytes();
    ParsedRun withID = onlyRun(idOnly);
    EXPECT_EQ(withID.attachmentID, "ID-1");
    EXPECT_FALSE(withID.attachmentUTI.has_value());

    // Three kinds of bad UTF-8: a byte that never occurs in it, an encoded surrogate, and an
    // overlong form of the slash. Each leaves its attribute unset, while the empty type in the
    // same message is valid and stays present as "".
    Bytes invalidTexts = ProtoWriter()
                             .bytesField(9, "\xFF")
                             .bytesField(3, ProtoWriter().bytesField(1, "\xED\xA0\x80").bytes())
                             .bytesField(12, ProtoWriter().bytesField(1, "\xC0\xAF").bytesField(2, "").bytes())
                             .bytes();
    ParsedRun invalid = onlyRun(invalidTexts);
    EXPECT_FALSE(invalid.link.has_value());
    EXPECT_FALSE(invalid.fontName.has_value());
    EXPECT_FALSE(invalid.attachmentID.has_value());
    EXPECT_EQ(invalid.attachmentUTI, "");

    // Flags are true only for a non-zero varint; huge integers saturate rather than turn negative.
    Bytes flags = ProtoWriter()
                      .varintField(1, ~uint64_t{0} - 1)
                      .varintField(6, 0)
                      .varintField(6, 1)
                      .fixed32Field(7, 1)
                      .varintField(5, uint64_t{1} << 63)
                      .bytes();
    ParsedRun flagged = onlyRun(flags);
    // The length 2^64 - 2 would be -2 if it were merely cast to a signed number.
    EXPECT_EQ(flagged.length, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(flagged.fontWeight, std::numeric_limits<int64_t>::max());
    // The first field 6 is zero, so the 1 after it does not count.
    EXPECT_FALSE(flagged.underlined);
    EXPECT_FALSE(flagged.strikethrough);
}
