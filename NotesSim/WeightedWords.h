#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velloran {

// A word list with a weight per word, picked from in proportion to the weights. The picks depend on the
// random numbers alone, not on the standard library's distributions, so that a seed gives the same
// library everywhere.
class WeightedWords {
public:
    // One word a line, then white space and its weight (a positive number); anything after the weight
    // is ignored. Throws std::runtime_error naming the file and line of a bad entry, or an empty list.
    static WeightedWords read(const std::filesystem::path& file);

    // The word that a 64-bit random number falls on.
    const std::string& pick(uint64_t random) const;
    size_t size() const { return words_.size(); }
    const std::string& word(size_t index) const { return words_.at(index); }

private:
    std::vector<std::string> words_;
    std::vector<double> cumulative_;  // running sum of the weights, word by word
};

}  // namespace velloran
