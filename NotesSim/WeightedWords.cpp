/*
 * Loads a weighted word list into two parallel vectors, the words and the running sums of their
 * weights, and maps a random number to a word by binary search over the sums. Because reading
 * throws on an empty list, a pick can use the last sum as the total without checking.
 */
#include "NotesSim/WeightedWords.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace velloran {

WeightedWords WeightedWords::read(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error("读不了词表 " + file.string());
    WeightedWords list;
    double total = 0;
    size_t number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        std::istringstream fields(line);
        std::string word, weightText;
        if (!(fields >> word)) continue;  // a blank line
        double weight = 0;
        try {
            size_t used = 0;
            fields >> weightText;
            weight = std::stod(weightText, &used);
            if (used != weightText.size()) weight = 0;
        } catch (const std::exception&) {
            weight = 0;
        }
        // Every failure above arrives here as weight 0. The negated test also catches NaN, and the
        // finite test stops "inf", since stod accepts both as text.
        if (!(weight > 0) || !std::isfinite(weight))
            throw std::runtime_error("词表 " + file.string() + " 第 " + std::to_string(number) +
                                     " 行：词的后面要有一个正数权重");
        total += weight;
        list.words_.push_back(std::move(word));
        list.cumulative_.push_back(total);
    }
    if (list.words_.empty()) throw std::runtime_error("词表 " + file.string() + " 里没有词");
    return list;
}

const std::string& WeightedWords::pick(uint64_t random) const {
    // The top 53 bits make a uniform fraction of the total weight.
    double at = static_cast<double>(random >> 11) * 0x1p-53 * cumulative_.back();
    // With weights 2, 1, 1 the sums are 2, 3, 4: a draw of 1.9 gives the first word, and exactly 2
    // gives the second.
    auto found = std::upper_bound(cumulative_.begin(), cumulative_.end(), at);
    if (found == cumulative_.end()) --found;
    return words_[static_cast<size_t>(found - cumulative_.begin())];
}

}  // namespace velloran
