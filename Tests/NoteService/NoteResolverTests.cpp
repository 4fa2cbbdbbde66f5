/*
 * Tests that an identifier sent by a client means the same note whatever is done with it. Each
 * given text is parsed and passed through four uses: resolving, loading, finding the id for a
 * write, and finding the UUID for an editor. The four answers, or the errors in their place, are
 * kept as strings in one value, so a table of cases can compare them at once. A second test
 * repeats this with no library, where a scripting id is the one form that still gets through.
 */
#include "NoteKitCore/Store/NoteResolver.h"
#include "ServiceFixture.h"

using namespace velloran;

namespace {

// What resolving, loading and addressing a write give for what a client sent: the note's UUID (for a note
// known by scripting id alone, "script:" and that id), the UUID of the note read, the id a write goes to,
// the UUID an editor write opens; or the error's code and message.
struct Outcome {
    std::string resolved, loaded, written, opened;
    // Compares the four fields together, so one use that disagrees with the others fails the case.
    bool operator==(const Outcome&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Outcome. Without it a failed comparison would print raw bytes.
void PrintTo(const Outcome& outcome, std::ostream* out) {
    *out << "{" << outcome.resolved << " | " << outcome.loaded << " | " << outcome.written << " | " << outcome.opened
         << "}";
}

class NoteResolverTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        work = library().addFolder({.title = "Work", .account = account});
        plan = addNote("计划", {"季度计划"}, notesFolder, 300);
        uuidLike = addNote("12345678-1234-1234-1234-12345678901Z");  // 36 characters, not a UUID
        addNote(unknownScriptID);                                     // a title no scripting id is tried as
        // The two notes share a title but differ in folder, time and text, which are the details
        // the ambiguity message shows.
        twinA = addNote("重名", {"甲"}, notesFolder, 200);
        twinB = addNote("重名", {"乙"}, work, 250);
    }

    // Turns a VelloranError into "CODE message", so success and failure fit the same field. An
    // exception of another type is not caught and fails the test.
    static std::string attempt(const std::function<std::string()>& step) {
        try {
            return step();
        } catch (const VelloranError& error) {
            return error.code + " " + error.message;
        }
    }

    // The library may be null. Resolving and finding the write id take the pointer and are run
    // regardless; the other two take a reference, so they are skipped and marked "no library".
    static Outcome outcome(NoteLibrary* lib, const std::string& given) {
        // Parsing is a lambda so that it runs inside each attempt, where an error it throws is
        // recorded as that step's result.
        auto id = [&] { return NoteIdentifier::parse(given); };
        return {attempt([&] {
                    auto meta = NoteResolver::resolve(lib, id());
                    // A note known by scripting id alone has no UUID; the prefix keeps such a
                    // result from passing for one.
                    return meta.ref.uuid.empty() ? "script:" + meta.ref.scriptID.value_or("") : meta.ref.uuid;
                }),
                lib ? attempt([&] { return NoteResolver::load(*lib, id()).meta.ref.uuid; }) : "no library",
                attempt([&] { return NoteResolver::writeID(lib, id()); }),
                lib ? attempt([&] { return NoteResolver::uuid(*lib, id()); }) : "no library"};
    }

    static Outcome same(const std::string& text) { return {text, text, text, text}; }

    const std::string unknownScriptID = "x-coredata://STORE/ICNote/p999";
    int64_t work = 0;
    WrittenNote plan, uuidLike, twinA, twinB;
};

}  // namespace

TEST_F(NoteResolverTest, EveryFormOfIdentifierResolvesTheSameWayForEveryUse) {
    StoreNoteLibrary lib(std::make_shared<StoreReader>());
    // A write is addressed by scripting id even when the client sent a UUID or a title, while the
    // other three uses give the UUID.
    const Outcome planFound{plan.uuid, plan.uuid, scriptID(plan), plan.uuid};
    auto notFound = [](const std::string& given) { return same("NOT_FOUND 找不到笔记“" + given + "”。"); };
    const Outcome empty = same("INVALID_ARGUMENT 笔记 id 不能为空。");
    // The candidates are listed newest first: the note changed at 250 before the one at 200.
    const Outcome ambiguous = same("INVALID_ARGUMENT 标题「重名」匹配到 2 条笔记。请改用 UUID：\n" + twinB.uuid +
                                   " （iCloud/Work，修改于 " + localMinute(Date{250}) + "）“乙”\n" + twinA.uuid +
                                   " （iCloud/Notes，修改于 " + localMinute(Date{200}) + "）“甲”");
    struct Case {
        std::string name;
        std::string given;
        Outcome expected;
    };
    // Blanks, line ends and the ideographic space U+3000 are trimmed around any form, but white
    // space inside a title counts. Text that is not exactly a UUID or scripting id is looked up as
    // a title, which is why the 36-character near-UUID finds its note. An unknown scripting id
    // splits the uses: resolving and writing pass it on, loading and opening report NOT_FOUND,
    // although a note with that very title exists.
    const std::vector<Case> cases = {
        {"UUID", plan.uuid, planFound},
        {"UUID in lower case", Unicode::lowercased(plan.uuid), planFound},
        {"UUID with blanks before and a line end after", "  " + plan.uuid + "\n", planFound},
        {"UUID in braces is a title", "{" + plan.uuid + "}", notFound("{" + plan.uuid + "}")},
        {"35 hexadecimal digits are a title", plan.uuid.substr(1), notFound(plan.uuid.substr(1))},
        {"36 characters that are no UUID are a title", "12345678-1234-1234-1234-12345678901Z",
         {uuidLike.uuid, uuidLike.uuid, scriptID(uuidLike), uuidLike.uuid}},
        {"scripting id", scriptID(plan), planFound},
        {"scripting id with line ends around it", "\n" + scriptID(plan) + " \n", planFound},
        {"unknown scripting id: a write still goes to it, never to the note of that title", unknownScriptID,
         {"script:" + unknownScriptID, notFound(unknownScriptID).loaded, unknownScriptID, notFound(unknownScriptID).opened}},
        {"exact title", "计划", planFound},
        {"title with white space around it", "\u3000计划 \r\n", planFound},
        {"title with white space inside it", "计 划", notFound("计 划")},
        {"title of two notes", "重名", ambiguous},
        {"title of no note", "没有这篇", notFound("没有这篇")},
        {"empty", "", empty},
        {"white space only", " \u3000\r\n", empty},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(&lib, c.given), c.expected) << c.name;
}

TEST_F(NoteResolverTest, WithoutALibraryOnlyScriptingIDsStillAddressANote) {
    // A UUID or title cannot be looked up without the library, and the error says it is
    // unreadable, not that the note is missing.
    const Outcome unreadable{"PERMISSION_DB " + VelloranError::permissionDB.message, "no library",
                             "PERMISSION_DB " + VelloranError::permissionDB.message, "no library"};
    EXPECT_EQ(outcome(nullptr, plan.uuid), unreadable);
    EXPECT_EQ(outcome(nullptr, "计划"), unreadable);
    // The scripting id is trimmed and passed through unchecked, since there is no library to look
    // it up in.
    EXPECT_EQ(outcome(nullptr, " " + scriptID(plan)),
              (Outcome{"script:" + scriptID(plan), "no library", scriptID(plan), "no library"}));
    // Blank input is reported as such even here: that check comes before the one for the library.
    EXPECT_EQ(outcome(nullptr, " "), (Outcome{"INVALID_ARGUMENT 笔记 id 不能为空。", "no library",
                                              "INVALID_ARGUMENT 笔记 id 不能为空。", "no library"}));
}
