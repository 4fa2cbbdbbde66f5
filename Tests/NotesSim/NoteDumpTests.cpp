/*
 * Writes a scratch library of two notes and checks the JSON that NoteDump::json gives back for
 * them. The writer lives in an inner block, so it is gone before the dump opens the same path.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "NotesSim/LibraryWriter.h"
#include "NotesSim/NoteDump.h"
#include "Platform/Unicode.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;
namespace fs = std::filesystem;

TEST(NoteDump, ShowsTheStoredTextAndRunsOfANote) {
    ScratchFolder folder("dump");
    auto path = folder.path() / "NoteStore.sqlite";
    WrittenNote note, bodiless;
    {
        LibraryWriter lib(path);
        ParsedNote body{"标题\n正文", {{.length = 3, .styleType = 0}, {.length = 2, .fontWeight = 1, .link = "x"}}};
        note = lib.addNote({.title = "标题", .modified = 1, .body = body});
        bodiless = lib.addNote({.title = "空", .modified = 1});
    }
    // The identifier goes in lower case, yet the dump prints it as the writer returned it.
    auto dumped = NoteDump::json(path, Unicode::lowercased(note.uuid));
    EXPECT_EQ(dumped, nlohmann::json::parse(R"({"uuid": ")" + note.uuid + R"(", "title": "标题", "text": "标题\n正文",
        "runs": [{"length": 3, "styleType": 0}, {"length": 2, "fontWeight": 1, "link": "x"}]})"));
    EXPECT_EQ(NoteDump::json(path, bodiless.uuid)["runs"], nlohmann::json::array());
    EXPECT_THROW(NoteDump::json(path, "no-such-note"), std::runtime_error);
}
