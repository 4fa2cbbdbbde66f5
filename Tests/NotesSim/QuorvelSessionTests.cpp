// quorvel started before the desktop session, as velloran starts it: each session that starts later gets
// the editor, which goes when the session ends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "NoteKitCore/Store/StoreReader.h"
#include "NotesSim/LibraryWriter.h"
#include "NotesSim/Session/SessionHands.h"
#include "Platform/ChildProcess.h"
#include "Platform/Desktop/SessionSocketChannel.h"
#include "Platform/MainLoop.h"
#include "Platform/ProcessRunner.h"
#include "Platform/UserDefaults.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/OutputLine.h"
#include "Tests/Support/ScopedEnv.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;

namespace {

// A home with a Notes library of one note at its default place and the editor enhancement switched on.
struct Home {
    Home() {
        auto database = StoreReader::defaultDatabaseURL();
        std::filesystem::create_directories(database.parent_path());
        LibraryWriter library(database);
        auto account = library.addAccount("iCloud");
        auto notes = library.addFolder({.title = "Notes", .account = account});
        uuid = library.addNote({.title = "周报", .folder = notes, .created = 1, .modified = 1, .body = ParsedNote{"周报\n", {}}}).uuid;
        UserDefaults defaults(UserDefaults::standardFile());
        defaults.set("editor.enabled", true);
        // Past the first-run guide, whose window would take the keys from Notes.
        defaults.set("onboarding.completedVersion", 1);
    }

    std::vector<std::pair<std::string, std::string>> environment() const {
        return {{"HOME", folder.path().string()}, {"NOTES_SIM_SESSION", socket().string()}, {"VELLORAN_NO_INDEX", "1"},
                {"VELLORAN_SKIP_LAUNCH", "1"}};
    }
    std::filesystem::path socket() const { return folder.path() / "session.sock"; }

    std::string doctor() const {
        auto result = ProcessRunner::run({.program = std::string(VELLORAN_BINARY_DIR) + "/CLI/velloran",
                                          .arguments = {"doctor"},
                                          .environment = environment(),
                                          .timeout = std::chrono::seconds(30)});
        return result.output;
    }
    bool doctorSays(const std::string& line) const {
        return eventually([&] { return doctor().find(line) != std::string::npos; });
    }
    std::string storedText() const { return StoreReader(StoreReader::defaultDatabaseURL()).editorDocumentState(uuid).text(); }

    ScratchFolder folder{"quorvel-session"};
    ScopedEnv homeVariable{"HOME", folder.path().string()};
    std::string uuid;
};

// `notes-sim desktop` over the home's library, every permission granted; up once it has printed its socket.
std::unique_ptr<ChildProcess> startSession(const Home& home) {
    auto session = std::make_unique<ChildProcess>(ChildProcess::Options{
        .program = std::string(VELLORAN_BINARY_DIR) + "/NotesSim/notes-sim",
        .arguments = {"desktop", "--path", StoreReader::defaultDatabaseURL().string(), "--grant", "all", "--save-lag-ms", "50"},
        .environment = home.environment()});
    EXPECT_EQ(nextOutputLine(session->output()), home.socket().string());
    return session;
}

// Types on the session's keyboard, as the user does.
void type(const Home& home, const std::string& text) {
    MainLoop loop;
    auto channel = SessionSocketChannel::connect(home.socket());
    ASSERT_TRUE(channel);
    auto control = SessionConnection::open(std::move(channel), loop, {SessionRole::control, "", 0}, std::chrono::seconds(10));
    ASSERT_TRUE(control);
    SessionHands(control).type(text);
}

const std::string editorRunning = "编辑增强：运行中";
const std::string noEditor = "编辑增强：未运行（没有运行中的桌面会话（备忘录未运行））";

}  // namespace

TEST(QuorvelAndTheSession, EachSessionStartedAfterTheApplicationGetsTheEditorWhichGoesWithIt) {
    Home home;
    ChildProcess quorvel({.program = std::string(VELLORAN_BINARY_DIR) + "/App/quorvel", .environment = home.environment()});
    ASSERT_TRUE(home.doctorSays(noEditor));

    struct Round {
        std::string typed;
        std::string stored;
    };
    for (const auto& round : {Round{"x **粗体**", "周报\nx 粗体"}, Round{" **再来**", "周报\nx 粗体 再来"}}) {
        auto started = std::chrono::steady_clock::now();
        auto session = startSession(home);
        ASSERT_TRUE(home.doctorSays(editorRunning)) << home.doctor();
        std::printf("editor running %.0f ms after the session's socket\n",
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        EXPECT_NE(home.doctor().find("辅助功能（AXIsProcessTrusted）：已授权"), std::string::npos);

        type(home, round.typed);
        EXPECT_TRUE(eventually([&] { return home.storedText() == round.stored; })) << home.storedText();

        session->terminate();
        auto ended = session->wait(std::chrono::seconds(30));
        ASSERT_TRUE(ended);
        EXPECT_TRUE(ended->succeeded());
        EXPECT_TRUE(home.doctorSays(noEditor)) << home.doctor();
        EXPECT_NE(home.doctor().find("辅助功能（AXIsProcessTrusted）：未授权"), std::string::npos);
    }

    quorvel.terminate();
    auto quorvelExit = quorvel.wait(std::chrono::seconds(30));
    ASSERT_TRUE(quorvelExit);
    EXPECT_TRUE(quorvelExit->succeeded());
}
