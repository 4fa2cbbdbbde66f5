/*
 * Keeps dropped keys across a restart as a JSON array of objects. Adding reads the whole array,
 * appends and rewrites it, while taking reads it and deletes the file. Both start from the same
 * reader, which treats a missing, oversized or malformed file as an empty list.
 */
#include "App/KeysDroppedAtQuit.h"

#include <nlohmann/json.hpp>

#include <system_error>

#include "EditorKit/CaretMessage.h"
#include "Platform/AtomicFile.h"
#include "Platform/FileContents.h"
#include "Platform/HomeFolder.h"
#include "Platform/PrivateFolder.h"

namespace velloran::KeysDroppedAtQuit {

namespace {

// Far more than the keys of many quits: a file past it is not ours, and is not read.
constexpr uintmax_t largestFile = 1024 * 1024;

std::vector<Entry> read() {
    std::vector<Entry> entries;
    auto text = FileContents::read(file(), largestFile, FileContents::Links::refuse);
    if (!text) return entries;
    // With exceptions off, bad JSON parses to a discarded value, which is not an array and so ends
    // at the check below.
    auto list = nlohmann::json::parse(*text, nullptr, false);
    if (!list.is_array()) return entries;
    for (const auto& item : list) {
        if (!item.is_object()) continue;
        entries.push_back(Entry{.note = item.value("note", std::string()),
                                .title = item.value("title", std::string()),
                                .count = item.value("count", size_t{0}),
                                .typed = item.value("typed", std::string())});
    }
    return entries;
}

}  // namespace

std::filesystem::path file() { return HomeFolder::supportFolder() / "keys-dropped.json"; }

void add(const Entry& entry) {
    auto entries = read();
    entries.push_back(entry);
    auto list = nlohmann::json::array();
    for (const auto& each : entries)
        list.push_back({{"note", each.note}, {"title", each.title}, {"count", each.count}, {"typed", each.typed}});
    try {
        PrivateFolder::make(file().parent_path());
        // The replace handler swaps invalid UTF-8 for a substitute character, where the default
        // would throw and lose the whole entry.
        AtomicFile::write(file(), list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    } catch (const std::exception&) {
        // The drop is in the log.
    }
}

std::vector<Entry> take() {
    auto entries = read();
    std::error_code error;
    // Passing an error code keeps a failed removal from throwing, so the entries already read are
    // still returned.
    std::filesystem::remove(file(), error);
    return entries;
}

std::string message(const Entry& entry) { return CaretMessage::keysDroppedAtQuitMessage(entry.count, entry.typed, entry.title); }

}  // namespace velloran::KeysDroppedAtQuit
