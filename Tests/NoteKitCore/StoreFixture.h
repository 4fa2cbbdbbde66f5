#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "NoteKitCore/Store/StoreCatalog.h"
#include "NoteKitCore/Store/StoreOpener.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "NotesSim/LibraryWriter.h"
#include "Platform/Unicode.h"
#include "Tests/Support/ScopedEnv.h"
#include "Tests/Support/ScratchFolder.h"

namespace velloran {

inline void PrintTo(const NativeNoteLink& link, std::ostream* out) { *out << link.source << ">" << link.target; }
inline void PrintTo(const FolderInfo& folder, std::ostream* out) {
    *out << folder.name << "(" << folder.noteCount << ")[";
    for (const auto& child : folder.children) PrintTo(child, out), *out << " ";
    *out << "]";
}

// Each test gets its own home and temporary folder, and a library at the default location in that home.
class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(root / "home");
        std::filesystem::create_directories(root / "tmp");
    }

    void TearDown() override { writer.reset(); }

    std::filesystem::path home() const { return root / "home"; }

    LibraryWriter& library(const LibraryOptions& options = {}) {
        if (!writer) writer = std::make_unique<LibraryWriter>(StoreReader::defaultDatabaseURL(), options);
        return *writer;
    }

    // One read block with a fresh catalog over the library, through a connection of the test's own.
    template <typename F>
    auto readStore(F&& block) {
        auto database = StoreOpener::makeQueue(StoreReader::defaultDatabaseURL(), true);
        return database->read([&](SQLiteConnection& db) {
            StoreCatalog catalog(db);
            return block(db, static_cast<const StoreCatalog&>(catalog));
        });
    }

    // The private temporary folder's entries whose names start with the prefix.
    int temporaryEntries(const std::string& prefix) const {
        int count = 0;
        for (const auto& folder : std::filesystem::directory_iterator(root / "tmp"))
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                if (entry.path().filename().string().starts_with(prefix)) ++count;
        return count;
    }

    ScratchFolder scratch{"store"};
    std::filesystem::path root = scratch.path();
    ScopedEnv homeVariable{"HOME", (root / "home").string()};
    ScopedEnv temporaryVariable{"TMPDIR", (root / "tmp").string()};
    std::unique_ptr<LibraryWriter> writer;
};

}  // namespace velloran
