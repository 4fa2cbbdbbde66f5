/*
 * Follows notes from their stored rows to finished documents: body text, attachments, inline
 * texts, tables, tags, and the listings by folder and date. Bodies are put together with
 * BodyBuilder, or given as raw bytes, written through the fixture library and read back by a
 * StoreReader. Table content does not come from the store but from a TableHTMLReader, which is
 * replaced by fakes that count requests, fail, or read from the store while they run. Failures
 * that the reader survives are checked through a log sink that collects the entries of one test.
 * One test works on TableHTMLCache alone, to pin down its bounds.
 */
#include <fstream>
#include <future>

#include "FakeTableHTMLReader.h"
#include "NoteKitCore/Document/BlockBuilder.h"
#include "NoteKitCore/Document/ProtobufDecoder.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/Log.h"
#include "StoreFixture.h"

using namespace velloran;
namespace fs = std::filesystem;

namespace {

constexpr char16_t objectReplacement = u'\uFFFC';

// A note body built paragraph by paragraph, each a run of its own.
struct BodyBuilder {
    ParsedNote note;
    BodyBuilder& text(const std::string& paragraph, ParsedRun run = {}) {
        note.text += paragraph + "\n";
        // Runs are measured in UTF-16 units, not in the bytes of the string: "表" has three bytes
        // but one unit, which makes 2 with the line break. Whatever length the caller's run
        // carried is replaced, so that the runs together cover the text exactly.
        run.length = static_cast<int64_t>(Unicode::utf16Length(paragraph) + 1);
        note.runs.push_back(run);
        return *this;
    }
    BodyBuilder& attachment(const std::string& identifier, const std::string& uti) {
        note.text += Unicode::fromUTF16(std::u16string(1, objectReplacement)) + "\n";
        // One unit for the replacement character and one for the line break.
        note.runs.push_back({.length = 2, .attachmentID = identifier, .attachmentUTI = uti});
        return *this;
    }
};

class StoreDocuments : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        log = std::make_shared<MemoryLogSink>();
        // The log is shared by the whole process, so each test adds a sink of its own and takes it
        // out again in TearDown; entries counted in one test are then not mixed with those of
        // another.
        Log::addSink(log);
    }
    void TearDown() override {
        Log::removeSink(log);
        StoreFixture::TearDown();
    }

    static std::vector<std::string> titles(const std::vector<NoteDoc>& docs) {
        std::vector<std::string> out;
        for (const auto& doc : docs) out.push_back(doc.meta.title);
        return out;
    }

    // Finds a table by its position among the tables only, or gives nullptr if there are fewer.
    // The pointer leads into the document, which must outlive it.
    static const TableBlock* table(const NoteDoc& doc, size_t index) {
        size_t seen = 0;
        for (const auto& block : doc.blocks)
            if (const auto* t = block.as<TableBlock>(); t && seen++ == index) return t;
        return nullptr;
    }

    std::shared_ptr<MemoryLogSink> log;
};

}  // namespace

TEST_F(StoreDocuments, ANoteWithItsAttachmentsTablesAndTags) {
    auto& lib = library();
    auto account = lib.addAccount("iCloud");
    auto folder = lib.addFolder({.title = "Notes", .account = account});
    auto body = BodyBuilder()
                    .text("旅行计划", {.styleType = 0})
                    .text("行李 #出行")
                    .attachment("IMG-1", "public.png")
                    .attachment("PDF-1", "com.adobe.pdf")
                    .attachment("TABLE-1", "com.apple.notes.table")
                    .attachment("TABLE-2", "com.apple.notes.table");
    auto note = lib.addNote({.title = "旅行计划", .folder = folder, .modified = 3, .body = body.note});
    const std::vector<uint8_t> png{0x89, 'P', 'N', 'G'};
    lib.addAttachment(note, {.identifier = "IMG-1",
                             .typeUTI = "public.png",
                             .media = MediaSpec{.identifier = "MEDIA-1", .filename = "photo.png", .bytes = png}});
    lib.addAttachment(note, {.identifier = "PDF-1",
                             .typeUTI = "com.adobe.pdf",
                             .media = MediaSpec{.identifier = "MEDIA-2", .filename = "a.pdf", .writeFile = false}});
    lib.addAttachment(note, {.identifier = "TABLE-1", .typeUTI = "com.apple.notes.table"});
    lib.addAttachment(note, {.identifier = "TABLE-2", .typeUTI = "com.apple.notes.table"});

    // The answer for the note is one string with both tables in it; they are handed to the table
    // attachments in the order of the text.
    auto scripts = std::make_shared<FakeTableHTMLReader>(
        std::vector<std::string>{"<table><tr><td>护照</td></tr></table><table><tr><td>机票</td></tr></table>"});
    StoreReader reader(std::nullopt, scripts);
    auto doc = reader.note(note.uuid);
    // The tag comes from the plain text of the second paragraph and is kept without its # sign.
    EXPECT_EQ(doc.meta.tags, std::vector<std::string>{"出行"});
    ASSERT_TRUE(table(doc, 0) && table(doc, 1));
    EXPECT_EQ(table(doc, 0)->rows, (std::vector<TableRow>{{{TextInline{"护照", {}}}}}));
    EXPECT_EQ(table(doc, 1)->rows, (std::vector<TableRow>{{{TextInline{"机票", {}}}}}));
    // Two tables cost a single request, which carries the scripting id of the note.
    EXPECT_EQ(scripts->requests(), std::vector<std::vector<std::string>>{{lib.scriptID(note.pk)}});

    // The loop keeps the first block of each kind, and both must have been found before they are
    // used.
    const ImageBlock* image = nullptr;
    const AttachmentBlock* pdf = nullptr;
    for (const auto& block : doc.blocks) {
        if (!image) image = block.as<ImageBlock>();
        if (!pdf) pdf = block.as<AttachmentBlock>();
    }
    ASSERT_TRUE(image && pdf);
    EXPECT_EQ(image->attachment->filename, "photo.png");
    ASSERT_TRUE(image->attachment->filePath);
    std::ifstream file(*image->attachment->filePath, std::ios::binary);
    EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {}), png);
    EXPECT_EQ(*pdf->attachment, (Attachment{"PDF-1", "com.adobe.pdf", "a.pdf", std::nullopt}));
}

// Tags, mentions and links to notes made in Notes stand in the text as U+FFFC with a row of their own
// that holds the text they show.
TEST_F(StoreDocuments, InlineAttachmentsReadAsTheirText) {
    auto& lib = library();
    auto target = lib.addNote({.title = "目标", .modified = 1, .body = BodyBuilder().text("目标").note});
    ParsedNote body = BodyBuilder().text("标签").note;
    // Adds a replacement character and a space, each with a run of length 1, since the character
    // is a single UTF-16 unit. The space keeps neighbouring attachments apart in the result.
    auto inlined = [&](const std::string& id, const std::string& type) {
        body.text += "\uFFFC ";
        body.runs.push_back({.length = 1, .attachmentID = id, .attachmentUTI = "com.apple.notes.inlinetextattachment." + type});
        body.runs.push_back({.length = 1});
    };
    inlined("TAG-1", "hashtag");
    inlined("TAG-2", "hashtag");
    inlined("MENTION-1", "mention");
    inlined("LINK-1", "link");
    // Has the same text as TAG-1: the tag is listed once, at its first place, but shows up both
    // times in the paragraph.
    inlined("TAG-3", "hashtag");
    auto note = lib.addNote({.title = "标签", .modified = 2, .body = body});
    lib.addInlineAttachment(note, {.identifier = "TAG-1", .typeUTI = LibraryWriter::hashtagUTI, .altText = "#工作"});
    lib.addInlineAttachment(note, {.identifier = "TAG-2", .typeUTI = LibraryWriter::hashtagUTI, .altText = "#读书"});
    lib.addInlineAttachment(note, {.identifier = "MENTION-1", .typeUTI = LibraryWriter::mentionUTI, .altText = "@Lin"});
    lib.addInlineAttachment(note, {.identifier = "LINK-1",
                                   .typeUTI = LibraryWriter::noteLinkUTI,
                                   .altText = "目标",
                                   .token = "applenotes:note/" + target.uuid});
    lib.addInlineAttachment(note, {.identifier = "TAG-3", .typeUTI = LibraryWriter::hashtagUTI, .altText = "#工作"});

    StoreReader reader;
    auto doc = reader.note(note.uuid);
    EXPECT_EQ(doc.meta.tags, (std::vector<std::string>{"工作", "读书"}));
    // A mention has no inline of its own: its text joins the spaces on both sides into one " @Lin
    // ".
    Blocks expected{ParagraphBlock{{TextInline{"标签", {}}}},
                    ParagraphBlock{{TagInline{"工作"}, TextInline{" ", {}}, TagInline{"读书"}, TextInline{" @Lin ", {}},
                                    NoteLinkInline{"目标", NoteRef{target.uuid}}, TextInline{" ", {}}, TagInline{"工作"},
                                    TextInline{" ", {}}}}};
    EXPECT_EQ(doc.blocks, expected);

    // A library without the column keeps the attachments as they are stored.
    writer->database().write([](SQLiteConnection& db) { db.execute("ALTER TABLE ZICCLOUDSYNCINGOBJECT DROP COLUMN ZALTTEXT"); });
    // The texts stood in the dropped column, so there are no tags to collect, but reading must
    // still succeed and give both blocks.
    auto bare = StoreReader().note(note.uuid);
    EXPECT_TRUE(bare.meta.tags.empty());
    EXPECT_EQ(bare.blocks.size(), 2u);
}

TEST_F(StoreDocuments, TableHTMLIsFetchedOnlyWhenItCanBeAndFailuresAreLogged) {
    auto body = BodyBuilder()
                    .text("表")
                    .attachment("T", "com.apple.notes.table")
                    .attachment("U", "com.apple.notes.table")
                    .note;
    auto& lib = library();
    auto withTable = lib.addNote({.title = "表", .modified = 2, .body = body});
    lib.addAttachment(withTable, {.identifier = "T", .typeUTI = "com.apple.notes.table"});
    lib.addAttachment(withTable, {.identifier = "U", .typeUTI = "com.apple.notes.table"});
    auto without = lib.addNote({.title = "无表", .modified = 1, .body = BodyBuilder().text("正文").note});

    auto denied = std::make_shared<FakeTableHTMLReader>(VelloranError::permissionAutomation);
    StoreReader reader(std::nullopt, denied);
    auto doc = reader.note(withTable.uuid);
    ASSERT_TRUE(table(doc, 0) && table(doc, 1));
    EXPECT_TRUE(table(doc, 0)->rows.empty());
    EXPECT_TRUE(table(doc, 1)->rows.empty());
    // Two tables but one entry, because the request is made once for the note.
    EXPECT_EQ(log->entries().size(), 1u);
    EXPECT_TRUE(log->contains("读取表格 HTML 失败，code=PERMISSION_AUTOMATION"));
    reader.note(without.uuid);
    // The note without a table asked for nothing, so the count stays where the first note left it.
    EXPECT_EQ(denied->requests().size(), 1u);

    // A failure that is not one of ours is logged with the code "unknown".
    struct Broken : TableHTMLReader {
        std::vector<std::string> html(const std::vector<std::string>&) const override {
            throw std::runtime_error("osascript vanished");
        }
    };
    // The exception must not leave note(): the document is returned all the same.
    EXPECT_TRUE(StoreReader(std::nullopt, std::make_shared<Broken>()).note(withTable.uuid).meta.tags.empty());
    EXPECT_TRUE(log->contains("读取表格 HTML 失败，code=unknown"));

    // Without a store UUID a note has no scripting id, and nothing is asked.
    lib.database().write([](SQLiteConnection& db) { db.execute("DELETE FROM Z_METADATA"); });
    auto noStore = std::make_shared<FakeTableHTMLReader>(std::vector<std::string>{"<table></table>"});
    StoreReader(std::nullopt, noStore).note(withTable.uuid);
    // The fake would have answered, so an empty list shows that the reader did not even ask.
    EXPECT_TRUE(noStore->requests().empty());
}

TEST_F(StoreDocuments, TableHTMLIsReadAgainOnlyOnceTheNoteChanged) {
    auto body = BodyBuilder().text("表").attachment("T", "com.apple.notes.table").note;
    auto& lib = library();
    auto withTable = lib.addNote({.title = "表", .modified = 1, .body = body});
    lib.addAttachment(withTable, {.identifier = "T", .typeUTI = "com.apple.notes.table"});

    auto scripts = std::make_shared<FakeTableHTMLReader>(std::vector<std::string>{"<table><tr><td>护照</td></tr></table>"});
    StoreReader reader(std::nullopt, scripts);
    auto first = reader.note(withTable.uuid);
    // Goes through the same reader with the note unchanged, so the answer fetched for the first
    // read serves again.
    auto again = reader.note(withTable.uuid);
    EXPECT_EQ(again.blocks, first.blocks);
    ASSERT_TRUE(table(again, 0));
    EXPECT_EQ(table(again, 0)->rows, (std::vector<TableRow>{{{TextInline{"护照", {}}}}}));
    EXPECT_EQ(scripts->requests().size(), 1u);

    // The body is the same as before and only the modification date moves from 1 to 2; that alone
    // must lead to a new request.
    lib.setBody(withTable.pk, body, "表", 2);
    reader.note(withTable.uuid);
    EXPECT_EQ(scripts->requests().size(), 2u);
}

TEST(TableHTMLCache, KeepsTheMostRecentlyUsedWithinItsBounds) {
    auto scripts = std::make_shared<FakeTableHTMLReader>(std::vector<std::string>{"<table>12345</table>"});
    // Room for two entries and 1000 bytes.
    TableHTMLCache cache(scripts, 2, 1000);
    // The first a and b are fetched, the second a is a hit and makes b the one unused for longest,
    // and c is fetched: three requests.
    for (const char* id : {"a", "b", "a", "c"}) EXPECT_EQ(cache.html(id, Date{1}), "<table>12345</table>");
    EXPECT_EQ(scripts->requests().size(), 3u);  // "a" came from the cache; "c" pushed out "b"
    // Still kept, so only the b after it is fetched, which makes four.
    cache.html("a", Date{1});
    cache.html("b", Date{1});
    EXPECT_EQ(scripts->requests().size(), 4u);

    // An answer larger than the byte bound is passed on but not kept.
    TableHTMLCache tight(scripts, 8, 10);
    tight.html("a", Date{1});
    tight.html("a", Date{1});
    EXPECT_EQ(scripts->requests().size(), 6u);

    // Failures are not kept.
    auto denied = std::make_shared<FakeTableHTMLReader>(VelloranError::permissionAutomation);
    TableHTMLCache failing(denied);
    EXPECT_THROW(failing.html("a", Date{1}), VelloranError);
    EXPECT_THROW(failing.html("a", Date{1}), VelloranError);
    // Each call asked again, so a failure does not stand in the way once the permission has been
    // given.
    EXPECT_EQ(denied->requests().size(), 2u);
}

// The script starts another process; the reader must not hold its connection while it waits for it.
TEST_F(StoreDocuments, TheScriptIsAskedOnlyOnceTheConnectionIsFree) {
    auto body = BodyBuilder().text("表").attachment("T", "com.apple.notes.table").note;
    auto& lib = library();
    auto withTable = lib.addNote({.title = "表", .modified = 1, .body = body});
    lib.addAttachment(withTable, {.identifier = "T", .typeUTI = "com.apple.notes.table"});

    // Reads through the same reader on another thread while the script is being asked. If the
    // reader still held its connection, the count could not finish.
    struct ReadsMeanwhile : TableHTMLReader {
        StoreReader* reader = nullptr;
        // Kept here: if the read below could not run, its future must not block inside html().
        mutable std::future<int64_t> countMeanwhile;
        mutable bool answered = false;
        std::vector<std::string> html(const std::vector<std::string>&) const override {
            countMeanwhile = std::async(std::launch::async, [this] { return reader->noteCount(); });
            // The time limit turns a blocked read into a failed expectation instead of a test that
            // hangs.
            answered = countMeanwhile.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
            return {"<table><tr><td>#格子</td></tr></table>"};
        }
    };
    auto script = std::make_shared<ReadsMeanwhile>();
    StoreReader reader(std::nullopt, script);
    // Each needs the other: the reader is built with the script, so the pointer back can only be
    // set afterwards, and before the first read.
    script->reader = &reader;
    auto docs = reader.documents();
    EXPECT_TRUE(script->answered);
    ASSERT_EQ(docs.size(), 1u);
    ASSERT_TRUE(table(docs[0], 0));
    EXPECT_EQ(table(docs[0], 0)->rows.size(), 1u);
}

TEST_F(StoreDocuments, LockedAndBodilessNotesHaveNoBlocks) {
    auto& lib = library();
    // The text has a tag in it, so that a locked note whose body was read after all would show it.
    auto body = BodyBuilder().text("秘密 #私密").note;
    auto locked = lib.addNote({.title = "锁", .modified = 1, .locked = true, .body = body});
    auto bodiless = lib.addNote({.title = "空", .modified = 1});
    auto stray = lib.addNote({.title = "旧指向", .modified = 1, .body = body});
    lib.database().write([&](SQLiteConnection& db) {
        // No body row has this key: the note's pointer leads nowhere while its body is still in
        // the store.
        db.execute("UPDATE ZICCLOUDSYNCINGOBJECT SET ZNOTEDATA = 9999 WHERE Z_PK = ?", {stray.pk});
    });
    StoreReader reader;
    auto lockedDoc = reader.note(locked.uuid);
    EXPECT_TRUE(lockedDoc.meta.isLocked);
    EXPECT_TRUE(lockedDoc.blocks.empty());
    EXPECT_TRUE(lockedDoc.meta.tags.empty());
    EXPECT_TRUE(reader.note(bodiless.uuid).blocks.empty());
    // A body row the note no longer names is found by the note's key.
    EXPECT_EQ(reader.note(stray.uuid).meta.tags, std::vector<std::string>{"私密"});
}

TEST_F(StoreDocuments, OneUndecodableNoteIsSkippedInListsAndLogged) {
    auto& lib = library();
    lib.addNote({.title = "好的", .modified = 2, .body = BodyBuilder().text("好").note});
    // The bytes begin like gzip data but do not form a stream that can be unpacked.
    auto broken = lib.addNote({.title = "坏的", .modified = 1, .storedBody = std::vector<uint8_t>{0x1f, 0x8b, 1, 2, 3}});
    StoreReader reader;
    // The list goes on with the readable note and names the other in the log, but asking for the
    // broken note directly throws.
    EXPECT_EQ(titles(reader.documents()), std::vector<std::string>{"好的"});
    EXPECT_TRUE(log->contains("uuid=" + broken.uuid));
    EXPECT_THROW(reader.note(broken.uuid), VelloranError);
}

// A folder's listing goes on without a note it cannot read, and hands it over, for the caller to tell.
TEST_F(StoreDocuments, AFolderListingNamesTheNotesItCannotRead) {
    auto& lib = library();
    auto account = lib.addAccount("iCloud");
    auto folder = lib.addFolder({.title = "Skills", .account = account});
    lib.addNote({.title = "好的", .folder = folder, .modified = 2, .body = BodyBuilder().text("好").note});
    auto broken = lib.addNote({.title = "坏的", .folder = folder, .modified = 1,
                               .storedBody = std::vector<uint8_t>{0x1f, 0x8b, 1, 2, 3}});
    auto listed = StoreReader().documentsInFolderPath("Skills");
    EXPECT_EQ(titles(listed.notes), std::vector<std::string>{"好的"});
    ASSERT_EQ(listed.unreadable.size(), 1u);
    // The title and UUID are known although the body cannot be unpacked, so the caller can say
    // which note is meant.
    EXPECT_EQ(listed.unreadable[0].meta.ref.uuid, broken.uuid);
    EXPECT_EQ(listed.unreadable[0].meta.title, "坏的");
    EXPECT_EQ(listed.unreadable[0].error, VelloranError::readFailed("笔记正文解压失败"));
}

TEST_F(StoreDocuments, DocumentsByFolderPathAndModificationDate) {
    auto& lib = library();
    auto account = lib.addAccount("iCloud");
    auto work = lib.addFolder({.title = "Work", .account = account});
    auto notes = lib.addFolder({.title = "Notes", .account = account, .parent = work});
    auto trash = lib.addFolder({.title = "Recently Deleted", .account = account});
    lib.addNote({.title = "内", .folder = notes, .modified = 100});
    lib.addNote({.title = "外", .folder = work, .modified = 50});
    lib.addNote({.title = "无日期", .folder = work});
    lib.addNote({.title = "废", .folder = trash, .modified = 200});
    StoreReader reader;

    // Nothing is left of any of these after splitting at the slash and trimming; " / " gives two
    // blank parts.
    for (const char* empty : {"", "/", " / ", "\n"}) {
        try {
            reader.documentsInFolderPath(empty);
            // Reached only if nothing was thrown; the failure is recorded and the loop goes on
            // with the next input.
            ADD_FAILURE() << "accepted " << empty;
        } catch (const VelloranError& error) {
            EXPECT_EQ(error, VelloranError::invalidArgument("文件夹不能为空。"));
        }
    }
    // Blanks and line breaks around each part are trimmed, so this is Work/Notes.
    EXPECT_EQ(titles(reader.documentsInFolderPath(" Work /\n Notes ").notes), std::vector<std::string>{"内"});
    // A folder path means that folder alone: 内 lies in the subfolder and is missing here. Newer
    // notes come first and those without a date last.
    EXPECT_EQ(titles(reader.documentsInFolderPath("Work").notes), (std::vector<std::string>{"外", "无日期"}));
    // The date itself is included, as the note from 50 shows. The undated note is left out, and so
    // is the newest one, which lies in the trash.
    EXPECT_EQ(titles(reader.documentsModified(Date{50})), (std::vector<std::string>{"内", "外"}));
    // Selecting by folder name takes in the subfolders, unlike the path above, and a name that
    // matches nothing gives an empty list instead of an error.
    EXPECT_EQ(titles(reader.notes("Work")), (std::vector<std::string>{"内", "外", "无日期"}));
    EXPECT_TRUE(reader.notes("Nowhere").empty());
}

TEST_F(StoreDocuments, RealStoredBodiesReadThroughALibrary) {
    auto& lib = library();
    // Each note is kept with its bytes, because the order in which a folder is listed is not
    // fixed.
    std::vector<std::pair<WrittenNote, std::vector<uint8_t>>> stored;
    for (const auto& entry : fs::directory_iterator(fs::path(VELLORAN_FIXTURES) / "note-bodies")) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        stored.emplace_back(lib.addNote({.title = entry.path().stem().string(), .modified = 1, .storedBody = bytes}),
                            bytes);
    }
    // Guards against a folder that is empty or incomplete, for which the loop below would check
    // too little. Adding a stored body means raising this number and the next one.
    ASSERT_EQ(stored.size(), 6u);
    StoreReader reader;
    EXPECT_EQ(reader.documents().size(), 6u);
    for (const auto& [note, bytes] : stored) {
        auto doc = reader.note(note.uuid);
        EXPECT_FALSE(doc.blocks.empty()) << doc.meta.title;
        // Reading through the library must give the same blocks as decoding the bytes directly.
        // The attachment map is empty because no attachment rows were written for these notes.
        EXPECT_EQ(doc.blocks, BlockBuilder::blocks(ProtobufDecoder::note(bytes), AttachmentMap()))
            << doc.meta.title;
    }
}
