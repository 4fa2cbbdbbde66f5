#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace velloran {

// Writes to one note one after another, in the order they came: a write waits for the one before it,
// script run and read-back included, while reads and writes to other notes go on. A note is named by its
// write target (its scripting id); a new note by the folder it goes into. Any thread may take a turn.
class WriteOrder {
public:
    // The turn of one write; the next write of its note goes once it ends.
    class Turn {
    public:
        Turn(WriteOrder& owner, std::string key, std::uint64_t ticket);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        WriteOrder& owner_;
        std::string key_;
        std::uint64_t ticket_;
    };

    // Waits for the turn of the write to `key`. Throws RequestStop::clientGone() when the client of the
    // request this thread serves goes meanwhile: its place in the order is given up.
    Turn take(const std::string& key);

private:
    struct Queue {
        std::uint64_t next = 0;     // the ticket the next write gets
        std::uint64_t serving = 0;  // the ticket whose turn it is
        std::set<std::uint64_t> givenUp;
    };

    // Ends a ticket's turn or, before its turn, its place: the turn passes to the next one still waiting.
    void end(const std::string& key, std::uint64_t ticket);

    std::mutex lock_;
    std::condition_variable_any changed_;
    std::map<std::string, Queue> queues_;
};

}  // namespace velloran
