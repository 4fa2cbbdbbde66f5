/*
 * Decodes the bytes into one note and builds its blocks twice, without and with an attachment map,
 * holding both results to the same size and read-back checks.
 */
#include "FuzzChecks.h"
#include "NoteKitCore/Document/BlockBuilder.h"
#include "NoteKitCore/Document/ProtobufDecoder.h"
#include "NoteKitCore/Document/VelloranError.h"

// A stored note body, gzip-compressed or not, through decoding and block building.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velloran;
    ParsedNote note;
    try {
        note = ProtobufDecoder::note(std::vector<uint8_t>(data, data + size));
    } catch (const VelloranError&) {
        // Only a VelloranError counts as refused input; another exception type would escape and
        // end the run.
        return 0;
    }
    // Entries reuse the note's own text, so their content varies with the input; a repeated ID
    // rewrites the same value.
    InlineAttachmentMap shown;
    for (const auto& run : note.runs)
        if (run.attachmentID) shown[*run.attachmentID] = {"", note.text.substr(0, 8), note.text};
    fuzz::checkBlocks(BlockBuilder::blocks(note, {}), size);
    fuzz::checkBlocks(BlockBuilder::blocks(note, {}, shown), size);
    return 0;
}
