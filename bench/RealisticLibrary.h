#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "NotesSim/WeightedWords.h"

namespace velloran {

// How many notes the realistic library holds: VELLORAN_BENCH_NOTES, or 10,000.
inline int realisticNoteCount() {
    static const int count = [] {
        const char* value = std::getenv("VELLORAN_BENCH_NOTES");
        return value ? std::atoi(value) : 10'000;
    }();
    return count;
}

// The word lists the realistic library is written from, or nothing when VELLORAN_BENCH_WORDS names none.
struct WordLists {
    WeightedWords english, chinese;
};
inline const std::optional<WordLists>& wordLists() {
    static const std::optional<WordLists> lists = []() -> std::optional<WordLists> {
        const char* folder = std::getenv("VELLORAN_BENCH_WORDS");
        if (!folder) return std::nullopt;
        std::filesystem::path root(folder);
        return WordLists{WeightedWords::read(root / "english.tsv"), WeightedWords::read(root / "chinese.tsv")};
    }();
    return lists;
}

}  // namespace velloran
