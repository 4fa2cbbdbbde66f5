#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "NoteKitCore/StoreReader.h"
#include "NotesSim/LibraryWriter.h"
#include "Platform/UUID.h"
#include "Platform/Unicode.h"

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
        for (const char* name : {"HOME", "TMPDIR"})
            if (const char* value = std::getenv(name)) saved.emplace_back(name, value);
        root = std::filesystem::temp_directory_path() / ("store-test-" + newUUIDString());
        std::filesystem::create_directories(root / "home");
        std::filesystem::create_directories(root / "tmp");
        ::setenv("HOME", (root / "home").c_str(), 1);
        ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
    }

    void TearDown() override {
        writer.reset();
        ::unsetenv("HOME");
        ::unsetenv("TMPDIR");
        for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
        std::error_code ignored;
        std::filesystem::permissions(root, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(root, ignored);
    }

    std::filesystem::path home() const { return root / "home"; }

    LibraryWriter& library(const LibraryOptions& options = {}) {
        if (!writer) writer = std::make_unique<LibraryWriter>(StoreReader::defaultDatabaseURL(), options);
        return *writer;
    }

    // The private temporary folder's entries whose names start with the prefix.
    int temporaryEntries(const std::string& prefix) const {
        int count = 0;
        for (const auto& folder : std::filesystem::directory_iterator(root / "tmp"))
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                if (entry.path().filename().string().starts_with(prefix)) ++count;
        return count;
    }

    std::filesystem::path root;
    std::unique_ptr<LibraryWriter> writer;
    std::vector<std::pair<std::string, std::string>> saved;
};

}  // namespace velloran
