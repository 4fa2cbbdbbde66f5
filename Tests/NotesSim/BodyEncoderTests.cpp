/*
 * Encodes hand-built notes, decodes them again with ProtobufDecoder and compares the result with
 * the input. Whole notes take two ways in, encode and message, while single runs go through
 * runMessage and decodeRun.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "NoteKitCore/Document/ProtobufDecoder.h"
#include "NotesSim/BodyEncoder.h"

using namespace velloran;

TEST(BodyEncoder, BodiesDecodeToTheNoteTheyWereMadeFrom) {
    ParsedRun everything;
    everything.length = 3;
    everything.styleType = 103;
    everything.indent = 2;
    everything.checklistDone = 1;
    everything.blockQuote = 1;
    everything.fontWeight = 1;
    everything.underlined = true;
    everything.strikethrough = true;
    everything.link = "https://example.com/路径";
    everything.pointSize = 18.5;
    everything.fontName = "PingFangSC-Regular";
    everything.attachmentID = "6B1D-ATTACH";
    everything.attachmentUTI = "public.png";

    ParsedRun heading{.length = 3, .styleType = 0};
    ParsedRun unticked{.length = 1, .styleType = 103, .checklistDone = 0};
    // The largest length fills a nine-byte varint. It also shows that run lengths need not add up
    // to the length of the text.
    ParsedRun huge{.length = INT64_MAX, .styleType = 4, .indent = 1};
    const std::vector<ParsedNote> notes = {
        {},
        {"标题\n", {heading}},
        {"abc\n\uFFFC", {everything, unticked, ParsedRun{}, huge}},
    };
    for (const ParsedNote& note : notes) {
        EXPECT_EQ(ProtobufDecoder::note(BodyEncoder::encode(note)), note);
        EXPECT_EQ(ProtobufDecoder::note(BodyEncoder::message(note)), note);
    }
}

TEST(BodyEncoder, DefaultAttributesAreLeftOut) {
    // Exact bytes catch what a round trip cannot: 0x08 is field 1 as a varint, (1 << 3) | 0, and
    // 0x05 is the length.
    EXPECT_EQ(BodyEncoder::runMessage(ParsedRun{.length = 5}), (std::vector<uint8_t>{0x08, 0x05}));
    EXPECT_EQ(ProtobufDecoder::decodeRun(BodyEncoder::runMessage(ParsedRun{.length = 1, .indent = 3})),
              (ParsedRun{.length = 1, .indent = 3}));
}
