// The session core's side of the protocol, line by line over the loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "NoteKitCore/Store/StoreReader.h"
#include "NotesSim/LibraryWriter.h"
#include "NotesSim/Session/SessionLoopback.h"
#include "NotesSim/Web/PageScene.h"
#include "Platform/Desktop/SessionCodec.h"
#include "Tests/Support/SessionTestbed.h"

using namespace velloran;

TEST(SessionCore, AnswersEveryCallOnceAndSkipsWhatIsNoMessage) {
    SessionTestbed bed({.body = {"x", {}}});
    std::vector<std::string> answers;
    // A connection of its own that carries bare lines, so the test can send what a proper client
    // would not.
    SessionLoopback raw(bed.core(), bed.loop());
    raw.start([&](std::string_view line) { answers.emplace_back(line); }, [] {});
    // Returns only what this line brought. The loop is not run in between, so answers have to
    // arrive before send returns.
    auto exchange = [&](const std::string& line) {
        answers.clear();
        raw.send(line);
        return answers;
    };
    auto call = [](uint64_t id, SessionMethod method, SessionDict arguments = {}) {
        return SessionCodec::encode(SessionCall{id, method, std::move(arguments)});
    };
    // Expected answers are encoded lines, so the id and the error are compared along with the
    // number of answers.
    auto reply = [](uint64_t id, AXResult<SessionValue> result) {
        return std::vector<std::string>{SessionCodec::encode(SessionReply{id, std::move(result)})};
    };

    // Before a hello nothing is served.
    EXPECT_EQ(exchange(call(1, SessionMethod::axIsTrusted)), reply(1, AXError::cannotComplete));
    // The hello fixes the role for the calls after it: as app, this connection may ask about
    // accessibility but not type.
    auto greeting = exchange(SessionCodec::encode(SessionHello{sessionProtocolVersion, SessionRole::app, "com.velloran.Velloran", 7}));
    ASSERT_EQ(greeting.size(), 1u);
    EXPECT_EQ(std::get<SessionHello>(SessionCodec::decode(greeting[0])).role, SessionRole::session);

    struct Case {
        const char* name;
        std::string line;
        std::vector<std::string> answers;
    };
    // A call that can be read is answered under its own id even when refused. An empty list means
    // that nothing may come back.
    const Case cases[] = {
        {"a call of the application's", call(2, SessionMethod::axIsTrusted), reply(2, SessionValue(true))},
        {"a control call from the application", call(3, SessionMethod::handsType, {{"text", "y"}}), reply(3, AXError::apiDisabled)},
        {"an unknown method", R"({"id":4,"call":"ax.fly","arguments":{}})", reply(4, AXError::illegalArgument)},
        {"a missing argument", call(5, SessionMethod::axAttribute, {{"attribute", "AXRole"}}), reply(5, AXError::illegalArgument)},
        {"an element that is not there", call(6, SessionMethod::axAttribute, {{"element", AXElement{4100, 999}}, {"attribute", "AXRole"}}),
         reply(6, AXError::invalidUIElement)},
        {"a line that is no message", "{\"id\": [", {}},
        {"a reply, which a client does not send", SessionCodec::encode(SessionReply{9, SessionValue()}), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(exchange(c.line), c.answers) << c.name;
    // The last two cases only; the four refused calls were well-formed messages and do not count.
    EXPECT_EQ(bed.core().malformedLines(), 2u);
    // The refused control call carried "y", so an unchanged body shows that it was turned down
    // before typing anything.
    EXPECT_EQ(bed.observe().body.text, "x");
}

// A library replaced under a running session, as `notes-sim demo --replace` replaces it: Notes shows and
// saves into the one that stands at its path now, and waits while one there is still being made; the
// page's note list is the one Notes shows, also on a page opened afterwards.
TEST(SessionCore, NotesFollowsItsLibraryWhenAnotherIsMadeInItsPlace) {
    SessionTestbed bed({.body = {"旧库的笔记\n", {}}});
    ASSERT_EQ(bed.observe().uuid, bed.noteUUID());
    // Opened before the replacement and kept throughout, to show that a page already open changes
    // its list too.
    PageScene page(bed.core());
    auto listed = [](PageScene& scene) {
        std::vector<std::string> titles;
        auto drawn = scene.scene();
        for (const auto& note : drawn["notes"]) titles.push_back(note["title"].get<std::string>());
        return titles;
    };
    ASSERT_EQ(listed(page), std::vector<std::string>{"旧库的笔记"});

    // Being made: the file is there, its tables are not yet.
    std::filesystem::remove(bed.database());
    // Leaves an empty file at the path. Following it at once would lose the shown note, so the old
    // one has to stay until the tables and a note exist.
    std::ofstream(bed.database()).flush();
    EXPECT_EQ(bed.observe().uuid, bed.noteUUID());

    std::string replacing;
    {
        // Fills the empty file in place, which completes the replacement without the session being
        // told.
        LibraryWriter library(bed.database());
        auto account = library.addAccount("iCloud");
        auto folder = library.addFolder({.title = "Notes", .account = account});
        replacing = library.addNote({.title = "新库的笔记", .folder = folder, .created = 1, .modified = 1,
                                     .body = ParsedNote{"新库的笔记\n", {}}})
                        .uuid;
    }
    auto shown = bed.observe();
    EXPECT_EQ(shown.uuid, replacing);
    EXPECT_EQ(shown.body.text, "新库的笔记\n");
    EXPECT_EQ(listed(page), std::vector<std::string>{"新库的笔记"});
    // A second scene starts from nothing, so its list cannot come from what the first one had
    // drawn.
    PageScene reloaded(bed.core());
    EXPECT_EQ(listed(reloaded), std::vector<std::string>{"新库的笔记"});

    bed.hands().type("！");
    // The typed text is looked for in the database only after the testbed has moved on, since
    // typing alone need not have saved it.
    bed.advance(1);
    // Read from the file now at the path, so a save that still went to the removed library would
    // be missed here. The character stands after the line break, at the end of the body.
    EXPECT_EQ(StoreReader(bed.database()).editorDocumentState(replacing).text(), "新库的笔记\n！");
}
