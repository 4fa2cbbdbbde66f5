// `notes-sim desktop` as its own process, reached over its socket as quorvel and the page reach it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "NoteKitCore/Store/StoreReader.h"
#include "NotesSim/LibraryWriter.h"
#include "NotesSim/Session/SessionHands.h"
#include "Platform/ChildProcess.h"
#include "Platform/Desktop/DesktopServices.h"
#include "Platform/Desktop/SessionSocketChannel.h"
#include "Platform/MainLoop.h"
#include "Platform/ProcessRunner.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/OutputLine.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;

namespace {

std::shared_ptr<SessionConnection> connect(const std::filesystem::path& socket, MainLoop& loop,
                                           SessionConnection::Identity identity) {
    auto channel = SessionSocketChannel::connect(socket);
    if (!channel) return nullptr;
    return SessionConnection::open(std::move(channel), loop, identity, std::chrono::seconds(10));
}

}  // namespace

TEST(DesktopProcess, ServesItsSocketSavesTheEditAndRemovesTheSocketWhenTold) {
    ScratchFolder folder("desktop");
    auto database = folder.path() / "NoteStore.sqlite";
    auto socket = folder.path() / "session.sock";
    std::string uuid;
    {
        LibraryWriter library(database);
        auto account = library.addAccount("iCloud");
        auto notes = library.addFolder({.title = "Notes", .account = account});
        uuid = library.addNote({.title = "周报", .folder = notes, .created = 1, .modified = 1, .body = ParsedNote{"周报\n", {}}}).uuid;
    }
    ChildProcess session({.program = std::string(VELLORAN_BINARY_DIR) + "/NotesSim/notes-sim",
                          .arguments = {"desktop", "--path", database.string(), "--grant", "all", "--save-lag-ms", "50"},
                          .environment = {{"HOME", folder.path().string()}, {"NOTES_SIM_SESSION", socket.string()}}});
    ASSERT_EQ(nextOutputLine(session.output()), socket.string());

    MainLoop loop;  // served by this thread, between the checks
    auto app = connect(socket, loop, {SessionRole::app, "com.velloran.Velloran", static_cast<int32_t>(getpid())});
    auto control = connect(socket, loop, {SessionRole::control, "", 0});
    ASSERT_TRUE(app && control);
    auto desktop = DesktopServices::served(app);
    SessionHands hands(control);
    auto& ax = *desktop.accessibility;
    auto notes = AXElement::application(app->session().pid);
    std::vector<std::string> seen;
    auto observation = ax.observe(notes, "AXValueChanged", [&](const AXElement&, const std::string& name) { seen.push_back(name); });
    ASSERT_TRUE(observation.ok());

    hands.type("abc 周报");
    auto body = ax.attribute(AXElement::systemWide(), "AXFocusedUIElement");
    ASSERT_TRUE(body.ok());
    EXPECT_EQ(ax.attribute(*body.value().as<AXElement>(), "AXValue").value(), SessionValue("周报\nabc 周报"));
    EXPECT_EQ(ax.attribute(notes, "AXNoSuchThing").error(), AXError::attributeUnsupported);
    EXPECT_TRUE(eventually([&] {
        loop.runUntilIdle();
        return seen == std::vector<std::string>{"AXValueChanged"};
    }));
    StoreReader store(database);
    EXPECT_TRUE(eventually([&] { return store.editorDocumentState(uuid).text() == "周报\nabc 周报"; }));

    // The script host's calls go to the running session, which changes the open note live.
    auto notesSim = [&](std::vector<std::string> arguments, std::optional<std::string> input = std::nullopt) {
        arguments.insert(arguments.end(), {"--path", database.string()});
        auto result = ProcessRunner::run({.program = std::string(VELLORAN_BINARY_DIR) + "/NotesSim/notes-sim",
                                          .arguments = arguments,
                                          .environment = {{"HOME", folder.path().string()}, {"NOTES_SIM_SESSION", socket.string()}},
                                          .input = input,
                                          .timeout = std::chrono::seconds(60)});
        EXPECT_TRUE(result.succeeded()) << result.errorOutput;
        return nlohmann::json::parse(result.output, nullptr, false);
    };
    auto state = notesSim({"script-state"});
    ASSERT_TRUE(state.contains("notes"));
    const auto& note = state["notes"].at(0);
    nlohmann::json change{{"op", "set-body"}, {"pk", note["pk"]}, {"html", note["html"].get<std::string>() + "<div>def</div>"},
                          {"date", 1000}};
    notesSim({"script-apply"}, nlohmann::json::array({change}).dump());
    EXPECT_EQ(hands.note().body.text, "周报\nabc 周报\ndef");

    session.terminate();
    auto exit = session.wait(std::chrono::seconds(30));
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->succeeded());
    EXPECT_FALSE(std::filesystem::exists(socket));
    EXPECT_EQ(ax.attribute(notes, "AXRole").error(), AXError::cannotComplete);  // the session has gone
}
