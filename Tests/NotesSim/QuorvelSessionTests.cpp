// quorvel and the desktop session as the user runs them: each session that starts after quorvel gets the
// editor, which goes when the session ends; a library replaced while both run is the one both go on with.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// A home with a Notes library of one note at its default place and the editor enhancement switched on;
// quorvel keeps no search index unless asked.
struct Home {
    explicit Home(bool indexing = false) : indexing(indexing) {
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
        return {{"HOME", folder.path().string()}, {"NOTES_SIM_SESSION", socket().string()},
                {"VELLORAN_NO_INDEX", indexing ? "0" : "1"}, {"VELLORAN_SKIP_LAUNCH", "1"},
                {"VELLORAN_OSASCRIPT", std::string(VELLORAN_BINARY_DIR) + "/NotesSim/osascript"}};
    }
    std::filesystem::path socket() const { return folder.path() / "session.sock"; }

    ProcessRunner::Result velloran(std::vector<std::string> arguments, std::optional<std::string> input = std::nullopt) const {
        return ProcessRunner::run({.program = std::string(VELLORAN_BINARY_DIR) + "/CLI/velloran",
                                   .arguments = std::move(arguments),
                                   .environment = environment(),
                                   .input = std::move(input),
                                   .timeout = std::chrono::seconds(120)});
    }
    std::string doctor() const { return velloran({"doctor"}).output; }
    bool doctorSays(const std::string& line) const {
        return eventually([&] { return doctor().find(line) != std::string::npos; });
    }
    std::string storedText() const { return StoreReader(StoreReader::defaultDatabaseURL()).editorDocumentState(uuid).text(); }

    bool indexing;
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

// The session, then quorvel, which ends cleanly.
void stopBoth(ChildProcess& session, ChildProcess& quorvel) {
    session.terminate();
    EXPECT_TRUE(session.wait(std::chrono::seconds(30)));
    quorvel.terminate();
    auto quorvelExit = quorvel.wait(std::chrono::seconds(30));
    ASSERT_TRUE(quorvelExit);
    EXPECT_TRUE(quorvelExit->succeeded());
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

// The README's way to a demo library while both run: `notes-sim demo --replace`. The session's Notes and
// quorvel's editor both go over to the new library, and the editor writes into it whole.
TEST(QuorvelAndTheSession, ALibraryReplacedWhileBothRunIsTheOneTheEditorWritesInto) {
    Home home;
    ChildProcess quorvel({.program = std::string(VELLORAN_BINARY_DIR) + "/App/quorvel", .environment = home.environment()});
    auto session = startSession(home);
    ASSERT_TRUE(home.doctorSays(editorRunning)) << home.doctor();

    auto replaced = ProcessRunner::run({.program = std::string(VELLORAN_BINARY_DIR) + "/NotesSim/notes-sim",
                                        .arguments = {"demo", "--replace"},
                                        .environment = home.environment(),
                                        .timeout = std::chrono::seconds(120)});
    ASSERT_TRUE(replaced.succeeded()) << replaced.errorOutput;

    // A checklist needs the editor: a new note gets its title by script and the list in Notes.
    auto created = home.velloran({"create", "--folder", "工作", "--stdin"}, "# 替换后清单\n\n- [ ] 一\n- [x] 二\n");
    EXPECT_TRUE(created.succeeded()) << created.errorOutput;
    EXPECT_EQ(home.velloran({"get", "替换后清单"}).output, "# 替换后清单\n\n- [ ] 一\n- [x] 二\n") << created.errorOutput;

    // The demo's shopping list is a checklist, which only the editor may write to.
    auto appended = home.velloran({"append", "购物清单", "--stdin"}, "- [ ] 鸡蛋\n");
    EXPECT_TRUE(appended.succeeded()) << appended.errorOutput;
    EXPECT_TRUE(home.velloran({"get", "购物清单"}).output.ends_with("- [ ] Batteries (AA)\n- [ ] 鸡蛋\n"))
        << home.velloran({"get", "购物清单"}).output;

    stopBoth(*session, quorvel);
}

// A note the editor wrote is in the index when the write answers, as one written by script is: a search
// right after the answer finds it, where it waited for the change watcher to catch up, seconds to minutes.
TEST(QuorvelAndTheSession, ANoteTheEditorWroteIsFoundAsSoonAsTheWriteAnswers) {
    Home home(true);
    ChildProcess quorvel({.program = std::string(VELLORAN_BINARY_DIR) + "/App/quorvel", .environment = home.environment()});
    auto session = startSession(home);
    ASSERT_TRUE(home.doctorSays(editorRunning)) << home.doctor();

    for (const std::string number : {"1", "2"}) {
        // A section heading: formatted content, which the editor writes.
        auto created = home.velloran({"create", "--folder", "Notes", "--stdin", "--json"},
                                     "# 延迟" + number + "\n\n刚写下的词" + number + "\n\n## 小节\n\n内容。\n");
        ASSERT_TRUE(created.succeeded()) << created.errorOutput;
        EXPECT_NE(created.output.find("\"channel\": \"native\""), std::string::npos) << created.output;
        auto found = home.velloran({"search", "刚写下的词" + number});
        EXPECT_NE(found.output.find("延迟" + number), std::string::npos) << found.output << found.errorOutput;
    }

    stopBoth(*session, quorvel);
}
