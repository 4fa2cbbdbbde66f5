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

// The text written after a numbered list whose next item would be numbered `next`: when it begins with a
// numbered list counted from that number, that list goes on with the one before it as Notes numbers a list
// it joins, so it is counted from 1 here rather than kept as numbered text. Any other text unchanged.
std::string continuingList(std::string_view text, int next);

}  // namespace velloran::MarkdownParser
