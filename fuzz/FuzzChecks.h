#pragma once

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "NoteKitCore/Document/MarkdownExporter.h"
#include "NoteKitCore/Document/NoteContent.h"
#include "NoteKitCore/Document/NoteDocumentJSON.h"
#include "NoteKitCore/Document/NotesHTMLWriter.h"

namespace velloran::fuzz {

[[noreturn]] inline void fault(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

// What every parser's blocks must allow: each renderer runs, the output stays within a fixed multiple
// of the input (indents and nesting are bounded), and the JSON form of UTF-8 text reads back as the
// same blocks.
inline void checkBlocks(const Blocks& blocks, size_t inputSize) {
    const size_t limit = 4096 * (inputSize + 64);
    if (MarkdownExporter::exportBlocks(blocks).markdown.size() > limit) fault("Markdown export out of bounds");
    if (NotesHTMLWriter::html(blocks).size() > limit) fault("Notes HTML out of bounds");
    if (NoteContent::plainText(blocks).size() > limit) fault("plain text out of bounds");
    (void)NoteContent::tags(blocks);
    std::string text;
    try {
        text = nlohmann::json(blocks).dump();
    } catch (const nlohmann::json::type_error&) {
        return;  // text that is not UTF-8, which only the store's decoded bodies guarantee
    }
    try {
        if (nlohmann::json::parse(text).get<Blocks>() != blocks) fault("JSON form reads back different blocks");
    } catch (const JSONReadError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        fault("JSON form of parsed blocks does not read back");
    }
}

}  // namespace velloran::fuzz
