#pragma once

#include <cstdint>
#include <filesystem>

#include "NotesSim/WeightedWords.h"

// Whole libraries for trying the system out and for benchmarks.
namespace velloran::DemoLibrary {

// A few dozen varied notes in Chinese and English: nested folders, a trash, checklists, lists, quotes,
// code, tables, web and note links, tags, an image, a locked and a shared note.
void write(const std::filesystem::path& databasePath);

// `count` generated notes of mixed Chinese and English text spread over a handful of folders; the same
// seed gives the same library.
void writeSynthetic(const std::filesystem::path& databasePath, int64_t count, uint32_t seed = 1);

// `count` notes shaped like a real library, for benchmarks: six in ten mostly Chinese and the rest mostly
// English, words drawn by their weights in the lists, lengths log-normal (median 400 characters, mean
// about 640, from 50 to 5,000), skewed over a dozen folders, a quarter with tags, dates over five years.
// The same seed and lists give the same library.
void writeRealistic(const std::filesystem::path& databasePath, int64_t count, const WeightedWords& english,
                    const WeightedWords& chinese, uint32_t seed = 1);

}  // namespace velloran::DemoLibrary
