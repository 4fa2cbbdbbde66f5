#pragma once

#include <cstdint>
#include <filesystem>

// Whole libraries for trying the system out and for benchmarks.
namespace velloran::DemoLibrary {

// A few dozen varied notes in Chinese and English: nested folders, a trash, checklists, lists, quotes,
// code, tables, web and note links, tags, an image, a locked and a shared note.
void write(const std::filesystem::path& databasePath);

// `count` generated notes of mixed Chinese and English text spread over a handful of folders; the same
// seed gives the same library.
void writeSynthetic(const std::filesystem::path& databasePath, int64_t count, uint32_t seed = 1);

}  // namespace velloran::DemoLibrary
