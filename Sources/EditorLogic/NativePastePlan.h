#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "EditorLogic/TemplateVariables.h"
#include "NoteKitCore/Document/InlineImage.h"
#include "NoteKitCore/Document/NoteDocument.h"
#include "Platform/Text/UTF16Range.h"

namespace velloran {

// A paragraph format to apply through the Notes menus once the paste has landed.
struct PasteFormat {
    UTF16Range range;  // in the plan's text
    // The menu command: "title", "heading", "subheading", "body", "mono", "checklist", "quote" or "dash".
    std::string command;
    bool checked = false;  // a checklist item's done state
    int64_t indent = 0;    // a checklist item's indent level

    bool operator==(const PasteFormat&) const = default;
};

// A table of the content: pasted as HTML, checked cell by cell afterwards.
struct PasteTable {
    int64_t offset = 0;  // of the table's U+FFFC in the plan's text
    std::vector<std::vector<std::string>> cells;  // rows of cell texts

    bool operator==(const PasteTable&) const = default;
};

// An image or a divider, which a paste does not carry, inserted natively after it.
struct PasteInsertion {
    struct Image {
        InlineImage image;
        bool operator==(const Image&) const = default;
    };
    struct Divider {
        bool operator==(const Divider&) const = default;
    };
    using Kind = std::variant<Image, Divider>;

    int64_t offset = 0;  // in the plan's text
    Kind kind;

    // What the item adds to the body once Notes shows it.
    std::string inserted() const;

    bool operator==(const PasteInsertion&) const = default;
};

// Blocks rendered for a paste into the open note: the HTML for the pasteboard, the text the paste must
// add, and what is done after it. Offsets are UTF-16 code units of `text`.
struct NativePastePlan {
    std::string html;  // a whole HTML document
    std::string text;  // what the paste adds to the body, before the native insertions
    std::optional<int64_t> cursorUTF16;  // the caret marker outside tables
    std::vector<PasteFormat> formats;    // in the order they were produced
    int64_t omittedAttachments = 0;      // attachments and unloadable images written as the placeholder text
    bool cursorInTable = false;          // a caret marker stood in a table cell, where it cannot be placed
    std::vector<PasteTable> tables;
    std::vector<PasteInsertion> insertions;

    int64_t imageCount() const;

    // Content taken as a template: placeholders are filled from `values` and the first caret marker sets
    // `cursorUTF16`. With `block` off, content that is exactly one paragraph joins the paragraph at
    // the target; otherwise every block is rendered as a block of its own.
    static NativePastePlan render(const Blocks& blocks, const TemplateValues& values, bool block);
    // Content taken as written, for text that is no template: placeholders and caret markers stay text.
    static NativePastePlan renderAsWritten(const Blocks& blocks, bool block);
};

}  // namespace velloran
