#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "NoteKitCore/Document/ParsedNote.h"

// Writes a note's text and attribute runs as the body Notes stores: a protobuf document, gzip-compressed.
namespace velloran::BodyEncoder {

// The gzip-compressed body, as it stands in the database.
std::vector<uint8_t> encode(const ParsedNote& note);

// The protobuf message before compression.
std::vector<uint8_t> message(const ParsedNote& note);

// One attribute run message; attributes at their defaults are left out.
std::vector<uint8_t> runMessage(const ParsedRun& run);

// A gzip stream of the bytes.
std::vector<uint8_t> gzip(std::span<const uint8_t> bytes);

}  // namespace velloran::BodyEncoder
