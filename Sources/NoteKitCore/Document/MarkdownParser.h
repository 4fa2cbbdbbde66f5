#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "NoteKitCore/Document/NoteDocument.h"

// Markdown (CommonMark with GitHub tables, strikethrough and task lists) as note blocks. Never fails:
// what a note cannot hold is dropped or turned into plain text.
namespace velloran::MarkdownParser {

// The blocks of a text with what of it they do not keep: one short notice per kind of loss, each said
// once, in the order first met.
struct Conversion {
    Blocks blocks;
    std::vector<std::string> lossy;
};

Conversion convert(std::string_view from);
Blocks blocks(std::string_view from);

// The text with each picture that names its file by a path relative to `folder` (where the text was
// read) naming it by its whole path, so that the picture is found wherever the text is written from.
// Everything else, the pictures' text too, stays as written.
std::string resolvingPictures(std::string_view text, const std::filesystem::path& folder);

}  // namespace velloran::MarkdownParser
