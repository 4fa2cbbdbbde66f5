#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "NoteKitCore/Document/ParsedNote.h"
#include "Platform/Text/UTF16Range.h"

namespace velloran {

// A span of note text in UTF-16 code units.
using EditorRange = UTF16Range;

// One stored attribute run of a note body, placed right after the run before it.
class EditorRun {
public:
    EditorRun(const ParsedRun& run, int64_t location);

    EditorRange range;
    std::optional<int64_t> styleType;
    std::optional<int64_t> checklistDone;
    int64_t indent = 0;
    std::optional<std::string> attachmentID;
    std::optional<std::string> attachmentUTI;

private:
    friend class EditorDocumentState;
    // Every attribute of the run as compact JSON with sorted keys; only the fingerprint reads it.
    std::string signature_;
};

// The stored state of one note body as the editor checks it around an insertion: the decoded text and
// its runs, with a fingerprint of everything outside an edited range.
class EditorDocumentState {
public:
    explicit EditorDocumentState(const ParsedNote& note);

    const std::string& text() const { return text_; }
    const std::vector<EditorRun>& runs() const { return runs_; }

    // The attachment identifiers that the runs carry, each once.
    std::set<std::string> attachments() const;

    // SHA-256, in hexadecimal, of the text without the range followed by, for every UTF-16 unit outside
    // the range that a run covers, that run's signature and a zero byte: so it depends on the attributes
    // of each unit, not on how the store cuts them into runs. "invalid-range" when the range does not
    // lie within the text.
    std::string fingerprint(EditorRange excluding) const;
    // The same with several ranges left out, in text order and apart from one another.
    std::string fingerprint(const std::vector<EditorRange>& excluding) const;

private:
    std::string text_;
    std::vector<EditorRun> runs_;
};

}  // namespace velloran
