/*
 * Stands in for a TableHTMLReader in tests: a call first records its script IDs, then either
 * throws the stored failure or returns the stored answer, and requests() lets the test check what
 * was asked.
 */
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "NoteKitCore/Document/TableHTMLReader.h"
#include "NoteKitCore/Document/VelloranError.h"

namespace velloran {

// Answers every request with the same HTML, or fails; remembers what it was asked.
class FakeTableHTMLReader : public TableHTMLReader {
public:
    explicit FakeTableHTMLReader(std::vector<std::string> answer) : answer_(std::move(answer)) {}
    explicit FakeTableHTMLReader(VelloranError failure) : failure_(std::move(failure)) {}

    std::vector<std::string> html(const std::vector<std::string>& scriptIDs) const override {
        std::lock_guard lock(mutex_);
        // Recorded before the throw, so a failing request shows up in requests() too.
        requests_.push_back(scriptIDs);
        if (failure_) throw *failure_;
        return answer_;
    }

    std::vector<std::vector<std::string>> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    std::vector<std::string> answer_;
    std::optional<VelloranError> failure_;
    // Mutable, like the list below, because html() is const yet locks and records.
    mutable std::mutex mutex_;
    mutable std::vector<std::vector<std::string>> requests_;
};

}  // namespace velloran
