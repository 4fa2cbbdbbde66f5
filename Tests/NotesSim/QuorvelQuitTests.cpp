// quorvel quitting while a socket write waits for the session's Notes editor: the client is told that
// nothing went in, and quorvel ends at once, not after the editor's time for one write.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "NotesSim/Editor/NotesApp.h"
#include "NotesSim/LibraryWriter.h"
#include "NotesSim/Session/SessionCore.h"
#include "NotesSim/Session/SessionHands.h"
#include "Platform/ChildProcess.h"
#include "Platform/Desktop/SessionSocketChannel.h"
#include "Platform/MainLoop.h"
#include "Platform/ProcessRunner.h"
#include "Tests/Support/DesktopSessionProcess.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;

namespace {

ProcessRunner::Result runVelloran(const DesktopSessionProcess& desktop, std::vector<std::string> arguments,
                               std::optional<std::string> input = std::nullopt) {
    return ProcessRunner::run({.program = std::string(VELLORAN_BINARY_DIR) + "/CLI/velloran",
                               .arguments = std::move(arguments),
                               .environment = {{"HOME", desktop.home().string()}},
                               .input = std::move(input),
                               .timeout = std::chrono::seconds(120)});
}

}  // namespace

TEST(QuorvelQuit, AWriteWaitingForTheEditorIsAnsweredAndQuorvelEndsAtOnce) {
    // The body never names its note, so the write waits for Notes to show it focused (6 s at most).
    DesktopSessionProcess desktop("购物清单", {"--no-identifier"});
    ASSERT_EQ(desktop.nextLine(), desktop.socket().string());
    desktop.nextLine();
    auto support = desktop.home() / "Library" / "Application Support" / "Velloran";
    std::filesystem::create_directories(support);
    std::ofstream(support / "defaults.json") << R"({"editor.enabled": true})";

    ChildProcess quorvel({.program = std::string(VELLORAN_BINARY_DIR) + "/App/quorvel",
                          .environment = {{"HOME", desktop.home().string()},
                                          {"NOTES_SIM_SESSION", desktop.socket().string()},
                                          {"VELLORAN_OSASCRIPT", std::string(VELLORAN_BINARY_DIR) + "/NotesSim/osascript"},
                                          {"VELLORAN_NO_INDEX", "1"},
                                          {"VELLORAN_NO_UI", "1"}},
                          .output = ChildProcess::Stream::null,
                          .error = ChildProcess::Stream::null});
    // The editor starts and its channel's availability is first looked at in one turn of quorvel's main
    // loop, which the answer to doctor waits for.
    ASSERT_TRUE(eventually([&] { return runVelloran(desktop, {"doctor"}).output.find("编辑增强：运行中") != std::string::npos; }));

    // The user is in another application: the write brings Notes to the front when it shows its note,
    // and then waits for the body to show focused.
    MainLoop loop;  // nothing runs on it: the calls wait for their answers
    auto channel = SessionSocketChannel::connect(desktop.socket());
    ASSERT_TRUE(channel);
    auto control = SessionConnection::open(std::move(channel), loop, {SessionRole::control, "", 0}, std::chrono::seconds(30));
    SessionHands(control).activate(std::string(SessionCore::otherBundleID));
    auto frontmost = [&] {
        auto answer = control->call(SessionMethod::workspaceFrontmost, {}, std::chrono::seconds(30));
        const auto* fields = answer.ok() ? answer.value().as<SessionDict>() : nullptr;
        const auto* bundle = fields ? member(*fields, "bundleID") : nullptr;
        return bundle && bundle->text() ? *bundle->text() : std::string();
    };
    ASSERT_EQ(frontmost(), SessionCore::otherBundleID);

    ProcessRunner::Result append;
    std::thread client([&] { append = runVelloran(desktop, {"append", desktop.noteUUID(), "--stdin"}, "## 鸡蛋\n两盒"); });
    bool waiting = eventually([&] { return frontmost() == NotesApp::bundleID; });
    const auto quitting = std::chrono::steady_clock::now();
    quorvel.terminate();
    auto exit = quorvel.wait(std::chrono::seconds(30));
    const auto quitTook = std::chrono::steady_clock::now() - quitting;
    client.join();
    ASSERT_TRUE(waiting) << "the write never showed its note";
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->succeeded());
    // Well under the 55 s the editor has for one write.
    EXPECT_LT(quitTook, std::chrono::seconds(10));
    EXPECT_FALSE(append.succeeded());
    // Named by the note it was for.
    EXPECT_NE(append.errorOutput.find("Quorvel 正在退出，没有写入笔记「购物清单」，它保持原样。"), std::string::npos)
        << append.output << append.errorOutput;

    desktop.process().terminate();
    EXPECT_TRUE(desktop.process().wait(std::chrono::seconds(30)));
}

// Work the launch starts off the main thread, the built-in skills written by script one by one, is not
// waited for: quorvel ends in order at once, its socket file gone, rather than being cut off when the time
// for a quit has run out.
TEST(QuorvelQuit, BuiltInSkillsBeingWrittenDoNotHoldTheQuit) {
    ScratchFolder home("quit-skills");
    {
        LibraryWriter library(home.path() / "Library" / "Group Containers" / "group.com.apple.notes" / "NoteStore.sqlite");
        auto account = library.addAccount("iCloud");
        auto notes = library.addFolder({.title = "Notes", .account = account});
        library.addNote({.title = "购物清单", .folder = notes, .created = 1, .modified = 1, .body = ParsedNote{"购物清单\n", {}}});
    }
    // Notes' scripts never answer; each run ends once quorvel has gone and its output leads nowhere.
    auto script = home.path() / "osascript";
    auto called = home.path() / "called";
    std::ofstream(script) << "#!/bin/sh\necho \"$@\" >> '" << called.string()
                          << "'\nwhile sleep 0.1; do printf . || exit 0; done\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);

    ChildProcess quorvel({.program = std::string(VELLORAN_BINARY_DIR) + "/App/quorvel",
                          .environment = {{"HOME", home.path().string()},
                                          {"TMPDIR", home.path().string()},
                                          {"VELLORAN_OSASCRIPT", script.string()},
                                          {"VELLORAN_NO_UI", "1"}},
                          .output = ChildProcess::Stream::null,
                          .error = ChildProcess::Stream::null});
    auto socket = home.path() / "Library" / "Application Support" / "Velloran" / "ipc.sock";
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(called) && std::filesystem::exists(socket); }))
        << "no script was run";
    quorvel.terminate();
    auto exit = quorvel.wait(std::chrono::seconds(30));
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->succeeded()) << "cut off rather than ended in order";
    EXPECT_FALSE(std::filesystem::exists(socket));
    // The script it waited on was the write of a skill's note.
    std::ifstream calls(called);
    std::string first;
    std::getline(calls, first);
    EXPECT_NE(first.find("write.js"), std::string::npos) << first;
}
