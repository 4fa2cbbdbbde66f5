#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "EditorLogic/TemplateVariables.h"
#include "NoteKitCore/Document/NoteDocument.h"

// A template's blocks made ready to write: placeholders filled in with the styles of the text around
// them kept, the caret marker kept or dropped, and images and attachments, which a template cannot
// carry into a note, replaced by a visible placeholder text.
namespace velloran::TemplateContent {

inline constexpr std::string_view attachmentPlaceholder = "【模板附件未插入】";

struct ExpandedBlocks {
    Blocks blocks;  // one per input block, in order
    // Images and attachments written as the attachment placeholder, wherever they stood.
    int64_t omittedAttachments = 0;
    // The names of the placeholders met, filled or not, the caret marker's too.
    std::set<std::string, std::less<>> names;

    bool operator==(const ExpandedBlocks&) const = default;
};

// Every inline list and code text of the blocks, nested ones included, goes through inlineVariables
// (attachments omitted, no caret report); image and attachment blocks become a placeholder paragraph.
ExpandedBlocks expand(const Blocks& blocks, const TemplateValues& values, bool keepCursor);

// The inlines with their placeholders filled in. Consecutive text runs are read as one text, so a
// placeholder split over differently styled runs is still found; it becomes one run in the style of
// the run it starts in, and the text around it keeps its runs and styles. Link and note-link texts are
// filled too; tags stay. An attachment becomes the placeholder text, in the plain style, when
// `omitAttachments` is set. `cursor` hears of every caret marker with its UTF-16 offset in the output,
// where a tag counts with its "#" and an attachment as the placeholder text.
Inlines inlineVariables(const Inlines& inlines, const TemplateValues& values, bool keepCursor, bool omitAttachments,
                        const std::function<void(int64_t)>& cursor = {});

}  // namespace velloran::TemplateContent
