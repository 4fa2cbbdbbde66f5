#pragma once

#include <filesystem>

#include "PublishKit/PublishDoc.h"
#include "PublishKit/PublishOutput.h"

// The Markdown bundle: one Markdown file with a front-matter header, named after the title, and the
// local and data images beside it in "assets".
namespace velloran::MarkdownBundle {

// Throws the file system's error when the Markdown file cannot be written; images copied before stay.
PublishOutput write(const PublishDoc& doc, const std::filesystem::path& directory);

}  // namespace velloran::MarkdownBundle
