#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

// Keys the editor kept for an edit and a quit dropped, as nothing would post them after Quorvel: kept in
// "keys-dropped.json" in the support folder until the next launch tells the user, in an alert naming the
// note and what the keys typed.
namespace velloran::KeysDroppedAtQuit {

struct Entry {
    std::string note;   // UUID; empty when no one note is known
    std::string title;  // empty when not known
    size_t count = 0;
    std::string typed;  // as the user would read it

    bool operator==(const Entry&) const = default;
};

std::filesystem::path file();
// Adds one to the file; a failure leaves the log line the drop wrote.
void add(const Entry& entry);
// The entries kept, removed from the file; none when it is missing or unreadable.
std::vector<Entry> take();
// "Quorvel 上次退出时，暂存的 1 个按键没有输入笔记「Plan」，已丢弃：「X」"
std::string message(const Entry& entry);

}  // namespace velloran::KeysDroppedAtQuit
