#pragma once

#include <string>
#include <vector>

#include "NoteKitCore/Document/NoteDocument.h"
#include "Platform/Date.h"

namespace velloran {

// One thing in a note that a rewrite of its body would damage, as a sentence for the user.
struct UnsafeReason {
    std::string message;

    explicit UnsafeReason(std::string message) : message(std::move(message)) {}
    bool operator==(const UnsafeReason&) const = default;
};

// Where a writer gets a note's blocks as stored now, for the safety check before a rewrite.
class WriteSafetyReader {
public:
    virtual ~WriteSafetyReader() = default;

    // The note's stored blocks, provided the stored note still carries `modified` (see WriteGuard) and
    // has no password. Fails with UNSAFE_WRITE when the note cannot be found by its scripting id,
    // CONFLICT when it changed, LOCKED, NOT_FOUND or a read error.
    virtual Blocks blocksForWrite(const std::string& scriptID, Date modified) = 0;
};

namespace WriteSafety {

// What a background rewrite would lose, in a fixed order: attachments and images (with their count),
// the inline attachments and links of the system (tags, note links and the like), native checklists,
// quotes, tables. Empty when the rewrite is safe.
std::vector<UnsafeReason> check(const Blocks& blocks);

// The reasons' sentences, in order, as the UNSAFE_WRITE error takes them.
std::vector<std::string> messages(const std::vector<UnsafeReason>& reasons);

}  // namespace WriteSafety

}  // namespace velloran
