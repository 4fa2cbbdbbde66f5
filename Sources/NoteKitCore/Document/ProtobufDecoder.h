#pragma once

#include <cstdint>
#include <span>

#include "NoteKitCore/Document/ParsedNote.h"

// Reads the note message out of a stored note body (gzip around a protobuf document). Every failure
// is a READ_FAILED VelloranError; a body decodes completely or not at all.
namespace velloran::ProtobufDecoder {

// A stored body blob, gzip-compressed or already inflated.
ParsedNote note(std::span<const uint8_t> blob);

// The bytes of one attribute run message.
ParsedRun decodeRun(std::span<const uint8_t> message);

}  // namespace velloran::ProtobufDecoder
