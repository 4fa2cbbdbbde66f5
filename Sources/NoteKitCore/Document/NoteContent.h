#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "NoteKitCore/Document/BlockBuilder.h"
#include "NoteKitCore/Document/NoteDocument.h"

// What the rest of the system takes from a block list: its plain text, its tags, the notes it links
// to, and the table cells that only the note's HTML carries.
namespace velloran::NoteContent {

// The blocks of a stored body, its tables filled from the note's HTML when there is one, its tags,
// mentions and links to notes read from `inlineAttachments`. Throws the decoder's VelloranError unchanged.
Blocks blocks(std::span<const uint8_t> gzipped, std::optional<std::string_view> html, const AttachmentMap& media,
              const InlineAttachmentMap& inlineAttachments = {});

// Exactly the blocks of the Notes HTML reader.
Blocks blocks(std::string_view html);

// The n-th top-level table without rows receives the rows of the n-th table of the HTML; every other
// block is kept as it is.
Blocks fillingTables(const Blocks& in, std::string_view html);

// The text of each block that has any, joined with line feeds: what the search index stores.
std::string plainText(const Blocks& of);

// Tag names without "#", in order of first occurrence; canonically equivalent names count once.
std::vector<std::string> tags(const Blocks& in);

// Lower-case identifiers of the notes that links and note links point at.
std::set<std::string> noteLinkTargets(const Blocks& in);

}  // namespace velloran::NoteContent
