#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace velloran {

// How far the search index is behind the Notes database, in the words searches and the status give the
// user: a synchronisation reading notes, notes the last one could not index, or a synchronisation that
// failed as a whole. Any thread.
class IndexProgress {
public:
    // A synchronisation is queued: until it has counted what it reads, the index cannot vouch for an answer.
    void queued();
    // A synchronisation starts reading `total` notes.
    void reading(int64_t total);
    // One of them is done with, indexed or not.
    void read();
    // The synchronisation ended; `failed` notes are not fully indexed, the first for `reason`.
    void synchronised(int64_t failed, const std::string& reason);
    // It stopped before its end, for `reason`.
    void failed(const std::string& reason);

    // None while the index is in step.
    std::optional<std::string> notice() const;

private:
    mutable std::mutex lock_;
    bool queued_ = false;
    std::optional<int64_t> total_;  // while reading
    int64_t done_ = 0;
    int64_t failedNotes_ = 0;
    std::string reason_;
    bool stopped_ = false;
};

}  // namespace velloran
