// `notes-sim desktop` as its own process, reached over its socket as quorvel and the page reach it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "NoteKitCore/Store/StoreReader.h"
#include "NotesSim/Session/SessionHands.h"
#include "Platform/Desktop/DesktopServices.h"
#include "Platform/Desktop/SessionSocketChannel.h"
#include "Platform/MainLoop.h"
#include "Platform/ProcessRunner.h"
#include "Tests/Support/DesktopSessionProcess.h"
#include "Tests/Support/Eventually.h"

using namespace velloran;

namespace {

std::shared_ptr<SessionConnection> connect(const std::filesystem::path& socket, MainLoop& loop,
                                           SessionConnection::Identity identity) {
    auto channel = SessionSocketChannel::connect(socket);
    if (!channel) return nullptr;
    return SessionConnection::open(std::move(channel), loop, identity, std::chrono::seconds(10));
}

// The threads the process runs now; 0 once it has gone.
int threadsOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
    return 0;
}

}  // namespace

// Told to quit at any moment of its start-up, the session ends: at once, as each of its threads comes,
// once it says where its socket is and once it says where its page is.
TEST(DesktopProcess, EndsWhenToldToQuitAtAnyMomentOfItsStartUp) {
    constexpr int mostThreads = 5;  // as many as a session that has started runs
    for (int point = 0; point <= mostThreads + 2; ++point) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            DesktopSessionProcess running("周报");
            auto& session = running.process();
            if (point > 0 && point <= mostThreads)
                eventually([&] { return threadsOf(session.pid()) >= point || session.wait(std::chrono::seconds(0)); });
            if (point > mostThreads) running.nextLine();
            if (point > mostThreads + 1) running.nextLine();
            session.terminate();
            auto exit = session.wait(std::chrono::seconds(30));
            ASSERT_TRUE(exit) << "told to quit at start point " << point;
        }
    }
}

TEST(DesktopProcess, ServesItsSocketSavesTheEditAndRemovesTheSocketWhenTold) {
    DesktopSessionProcess running("周报");
    auto& session = running.process();
    auto database = running.database();
    auto socket = running.socket();
    const auto& uuid = running.noteUUID();
    ASSERT_EQ(running.nextLine(), socket.string());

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
        return seen == std::vector<std::string>(6, "AXValueChanged");  // one for each typed character
    }));
    StoreReader store(database);
    EXPECT_TRUE(eventually([&] { return store.editorDocumentState(uuid).text() == "周报\nabc 周报"; }));

    // The script host's calls go to the running session, which changes the open note live.
    auto notesSim = [&](std::vector<std::string> arguments, std::optional<std::string> input = std::nullopt) {
        arguments.insert(arguments.end(), {"--path", database.string()});
        auto result = ProcessRunner::run({.program = std::string(VELLORAN_BINARY_DIR) + "/NotesSim/notes-sim",
                                          .arguments = arguments,
                                          .environment = {{"HOME", running.home().string()}, {"NOTES_SIM_SESSION", socket.string()}},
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
    // A new note sent without a key takes the first free one as it is saved, and the reply names it.
    nlohmann::json create{{"op", "create-note"}, {"pk", nullptr}, {"uuid", "5A0E1C2D-0000-4000-8000-000000000001"},
                          {"folder", note["folder"]}, {"html", "<div>新</div>"}, {"date", 1000}};
    EXPECT_EQ(notesSim({"script-apply"}, nlohmann::json::array({create}).dump())["made"],
              nlohmann::json::array({state["nextPK"]}));

    // A second session on the same socket starts nothing, and says why in the user's words.
    auto second = ProcessRunner::run({.program = std::string(VELLORAN_BINARY_DIR) + "/NotesSim/notes-sim",
                                      .arguments = {"desktop", "--path", database.string(), "--web", "off"},
                                      .environment = {{"HOME", running.home().string()}, {"NOTES_SIM_SESSION", socket.string()}},
                                      .timeout = std::chrono::seconds(60)});
    EXPECT_EQ(second.exit.code, 1);
    EXPECT_EQ(second.output, "");
    EXPECT_EQ(second.errorOutput, "notes-sim：已经有一个桌面会话在 " + socket.string() +
                                      " 上运行，没有再启动一个；要再开一个，先停掉它，或用 NOTES_SIM_SESSION 给新的会话换一个套接字路径。\n");

    session.terminate();
    auto exit = session.wait(std::chrono::seconds(30));
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->succeeded());
    EXPECT_FALSE(std::filesystem::exists(socket));
    EXPECT_EQ(ax.attribute(notes, "AXRole").error(), AXError::cannotComplete);  // the session has gone
}
