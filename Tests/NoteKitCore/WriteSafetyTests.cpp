/*
 * Checks what keeps a note from being overwritten: content that a rewrite would lose, a change
 * since it was read, a lock, or content that can't be confirmed. WriteSafety::check turns blocks
 * into reasons and messages() turns those into sentences, which VelloranError::unsafeWrite joins
 * into one refusal. WriteGuard compares modification dates with a tolerance. The tests on
 * BlocksForWrite bring these together in a StoreReader, whose blocksForWrite() either returns the
 * blocks of a stored note or throws.
 */
#include <gtest/gtest.h>

#include <functional>

#include "BlockShorthand.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "NoteKitCore/Document/WriteGuard.h"
#include "NoteKitCore/Document/WriteSafety.h"
#include "ScriptHostFixture.h"

using namespace velloran;

namespace {

// The identifier is the same for each attachment made here, as these tests vary the type alone.
Attachment typed(std::string typeUTI) { return {"A1", std::move(typeUTI), std::nullopt, std::nullopt}; }
Inline inlineAttachment(std::string typeUTI) { return AttachmentInline{typed(std::move(typeUTI))}; }

constexpr const char* dividerUTI = "com.apple.notes.inlinetextattachment.dividerline";
constexpr const char* linkUTI = "com.apple.notes.inlinetextattachment.link";

const std::string attachments1 = "笔记里有 1 个附件。";
const std::string systemAttachment = "笔记里有系统标签或笔记链接。";
const std::string nativeChecklist = "笔记里有原生清单。";
const std::string quoteReason = "笔记里有引用。";
const std::string tableReason = "笔记里有表格。";

}  // namespace

TEST(WriteSafety, ReasonsInTheirFixedOrder) {
    struct Case {
        std::string name;
        Blocks blocks;
        std::vector<std::string> expected;
    };
    // The link sits in the innermost of three nested items, so the check finds it only if it
    // descends through the children of children.
    ListItem deep{{text("top")}, {ListItem{{text("mid")}, {ListItem{{text("x"), inlineAttachment(linkUTI)}, {}, {}}}, {}}}, {}};
    // Reasons come in a fixed order, wherever the blocks stand: attachments, system attachments,
    // checklist, quote, table. The quote that encloses an image and a checklist is therefore named
    // after both. Attachments are counted into one sentence, while three tables give the same
    // single sentence as one. Divider lines are stored as attachments but give no reason, and an
    // empty checklist or quote still gives its own.
    const std::vector<Case> cases = {
        {"nothing", {}, {}},
        {"plain text, links and code", {paragraph({text("a"), LinkInline{"w", "https://e.com"}}), CodeBlock{"```"},
                                        HeadingBlock{2, {text("h")}}, ListBlock{ListKind::bullet, {item("i")}}},
         {}},
        {"divider lines in both forms", {AttachmentBlock{typed(dividerUTI)}, paragraph({inlineAttachment(dividerUTI)}),
                                         DividerBlock{}},
         {}},
        {"link attachment two list levels down", {ListBlock{ListKind::numbered, {deep}}}, {systemAttachment}},
        {"link attachment as a block", {AttachmentBlock{typed(linkUTI)}}, {systemAttachment}},
        {"a file attachment counts", {AttachmentBlock{typed("com.adobe.pdf")}}, {attachments1}},
        {"quoted image and checklist", {QuoteBlock{{ImageBlock{typed("public.png")}, ChecklistBlock{{check(false, "c", 0)}}}}},
         {attachments1, nativeChecklist, quoteReason}},
        {"two images, three tables", {ImageBlock{typed("public.png")}, TableBlock{}, ImageBlock{typed("public.jpeg")},
                                      TableBlock{}, TableBlock{}},
         {"笔记里有 2 个附件。", tableReason}},
        {"inline attachment in a table cell", {TableBlock{{{{inlineAttachment("com.apple.notes.inlinetextattachment.mention")}}}}},
         {systemAttachment, tableReason}},
        {"inline attachment in a checklist item", {ChecklistBlock{{CheckItem{false, {inlineAttachment(linkUTI)}, 0}}}},
         {systemAttachment, nativeChecklist}},
        // A rewrite turns stored tags and note links into plain text.
        {"tag", {paragraph({text("see "), TagInline{"家庭"}})}, {systemAttachment}},
        {"note link in a heading", {HeadingBlock{1, {NoteLinkInline{"other", NoteRef{"B-1", std::nullopt, std::nullopt}}}}},
         {systemAttachment}},
        {"everything", {ImageBlock{typed("public.png")}, paragraph({TagInline{"t"}}), ChecklistBlock{},
                        QuoteBlock{{}}, TableBlock{}},
         {attachments1, systemAttachment, nativeChecklist, quoteReason, tableReason}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WriteSafety::messages(WriteSafety::check(c.blocks)), c.expected) << c.name;
}

TEST(WriteSafety, RefusalMessageJoinsTheReasons) {
    // Both images carry the identifier "A1" and still count as two, so the count goes by block and
    // not by identifier.
    auto reasons = WriteSafety::check({ImageBlock{typed("public.png")}, ImageBlock{typed("public.png")}, TableBlock{}});
    EXPECT_EQ(VelloranError::unsafeWrite(WriteSafety::messages(reasons)).message,
              "为避免丢失附件或原生格式，已拒绝覆盖这条笔记。笔记里有 2 个附件。 笔记里有表格。 请新建一条笔记保存结果。");
}

TEST(WriteGuard, DatesLessThanToleranceApartAreOneModification) {
    // The tolerance is 1.5 seconds and exclusive, in both directions: 1.4 apart is the same
    // modification, 1.5 is not. The values 100 and 101.5 are exact in binary, so the limit itself
    // is tested without rounding.
    EXPECT_TRUE(WriteGuard::sameModification(Date{100}, Date{101.4}));
    EXPECT_TRUE(WriteGuard::sameModification(Date{101.4}, Date{100}));
    EXPECT_FALSE(WriteGuard::sameModification(Date{100}, Date{101.5}));
    EXPECT_FALSE(WriteGuard::sameModification(Date{101.5}, Date{100}));

    // With no expected date, or no dates to compare it with, there is nothing to contradict and
    // the write may go on.
    EXPECT_EQ(failureOf([] { WriteGuard::conflict(std::nullopt, {Date{0}, Date{500}}); }), "no failure");
    EXPECT_EQ(failureOf([] { WriteGuard::conflict(Date{100}, {}); }), "no failure");
    EXPECT_EQ(failureOf([] { WriteGuard::conflict(Date{100}, {Date{98.6}, Date{101.4}}); }), "no failure");
    // Each date in the list has to be close enough. 101 is, but 98.5 lies 1.5 away, and that one
    // is enough for a conflict.
    EXPECT_EQ(failureOf([] { WriteGuard::conflict(Date{100}, {Date{101}, Date{98.5}}); }),
              "CONFLICT: 笔记在读取之后被修改过。请重新读取后再写入。");
}

namespace {

class BlocksForWrite : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        // The store's UUID is fixed because a test below writes script ids by hand, and these have
        // to name this very store.
        auto& lib = library({.storeUUID = "STORE-1"});
        auto account = lib.addAccount("iCloud");
        folder = lib.addFolder({.title = "Notes", .account = account});
        plain = lib.addNote({.title = "Plain", .folder = folder, .modified = 100,
                             .body = ParsedNote{"Plain\nbody", {}}});
        // "Tagged " takes 7 units, and the run of length 1 after it falls on the attachment
        // character. Its attachmentID "H1" has to equal the identifier of the inline attachment
        // added next.
        tagged = lib.addNote({.title = "Tagged", .folder = folder, .modified = 100,
                              .body = ParsedNote{"Tagged \uFFFC", {ParsedRun{.length = 7}, ParsedRun{
                                  .length = 1, .attachmentID = "H1", .attachmentUTI = LibraryWriter::hashtagUTI}}}});
        lib.addInlineAttachment(tagged, {"H1", LibraryWriter::hashtagUTI, "#家庭", std::nullopt});
        // It shares the date 100 with the others, so a refusal with that date comes from the lock
        // and not from a conflict.
        locked = lib.addNote({.title = "Locked", .folder = folder, .modified = 100, .locked = true});
    }

    std::string scriptID(const WrittenNote& note) { return library().scriptID(note.pk); }

    int64_t folder = 0;
    WrittenNote plain, tagged, locked;
};

}  // namespace

TEST_F(BlocksForWrite, ReturnsTheStoredBlocksWhileTheDateHolds) {
    StoreReader reader;
    // One call goes through the interface and a later one through the reader itself, so both ways
    // of calling are covered.
    WriteSafetyReader& safety = reader;
    // The stored date is 100, and 1.4 seconds lie within the tolerance of WriteGuard.
    auto blocks = safety.blocksForWrite(scriptID(plain), Date{101.4});
    EXPECT_EQ(blocks, reader.note(plain.uuid).blocks);
    EXPECT_FALSE(blocks.empty());
    EXPECT_TRUE(WriteSafety::check(blocks).empty());

    // The tag is stored as an inline attachment; the check sees it.
    EXPECT_EQ(WriteSafety::messages(WriteSafety::check(reader.blocksForWrite(scriptID(tagged), Date{100}))),
              std::vector<std::string>{systemAttachment});
}

TEST_F(BlocksForWrite, RefusesWhatItCannotVouchFor) {
    StoreReader reader;
    // This is the refusal that unsafeWrite gives for an empty list of reasons. Here it covers an
    // id that names a folder, a key without a note and a note marked as deleted.
    const std::string unknown = "UNSAFE_WRITE: 为避免丢失附件或原生格式，已拒绝覆盖这条笔记。无法确认笔记内容安全 请新建一条笔记保存结果。";
    EXPECT_EQ(failureOf([&] { reader.blocksForWrite(scriptID(plain), Date{101.5}); }),
              "CONFLICT: 笔记在读取之后被修改过。请重新读取后再写入。");
    // A stored date later than the expected one is refused just like an earlier one.
    EXPECT_EQ(failureOf([&] { reader.blocksForWrite(scriptID(plain), Date{98.5}); }),
              "CONFLICT: 笔记在读取之后被修改过。请重新读取后再写入。");
    EXPECT_EQ(failureOf([&] { reader.blocksForWrite("x-coredata://STORE-1/ICFolder/p3", Date{100}); }), unknown);
    EXPECT_EQ(failureOf([&] { reader.blocksForWrite("x-coredata://STORE-1/ICNote/p999", Date{100}); }), unknown);
    EXPECT_EQ(failureOf([&] { reader.blocksForWrite(scriptID(locked), Date{100}); }),
              "LOCKED: 这条笔记有密码，不能写入。");

    // The row changes behind the open reader while the id and date stay valid. The next call has
    // to look into the store again, as an answer kept from before would let the write through.
    library().database().write([&](SQLiteConnection& db) {
        db.execute("UPDATE ZICCLOUDSYNCINGOBJECT SET ZMARKEDFORDELETION = 1 WHERE Z_PK = ?", {plain.pk});
    });
    EXPECT_EQ(failureOf([&] { reader.blocksForWrite(scriptID(plain), Date{100}); }), unknown);
}
