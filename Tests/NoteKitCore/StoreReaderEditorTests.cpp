/*
 * Checks what StoreReader gives the editor: the stored state of one note, and two JSON reports, on
 * media and on links, which are parsed and compared field by field. SetUp makes one account with a
 * live folder and a trash folder, and each test adds its notes there. Raw SQL then sets single
 * columns to the values under test. A StoreReader is opened after the writes it has to see, often
 * a fresh one for a single call.
 */
#include <nlohmann/json.hpp>

#include "NoteKitCore/Document/VelloranError.h"
#include "StoreFixture.h"

using namespace velloran;
using Json = nlohmann::json;

namespace {

// Builds a run by hand. The type is set only along with an attachment ID, so a run without one
// stands for plain text.
ParsedRun storedRun(int64_t length, std::optional<std::string> attachment = std::nullopt) {
    ParsedRun r;
    r.length = length;
    r.attachmentID = attachment;
    if (attachment) r.attachmentUTI = "public.jpeg";
    return r;
}

class StoreReaderEditor : public StoreFixture {
protected:
    // The base SetUp must come first, since it makes the home folder that the library is written
    // into.
    void SetUp() override {
        StoreFixture::SetUp();
        auto& lib = library({.storeUUID = "STORE-1"});
        account = lib.addAccount("iCloud");
        folder = lib.addFolder({.title = "Notes", .account = account});
        trash = lib.addFolder({.title = "Recently Deleted", .account = account, .folderType = 1});
    }

    // Both code and message must match. ADD_FAILURE does not throw, so the catch below sees only
    // errors from the action.
    void expectError(const std::string& code, const std::string& message, const std::function<void()>& action) {
        try {
            action();
            ADD_FAILURE() << "no error, expected " << code;
        } catch (const VelloranError& error) {
            EXPECT_EQ(error.code, code);
            EXPECT_EQ(error.message, message);
        }
    }

    int64_t account = 0, folder = 0, trash = 0;
};

}  // namespace

TEST_F(StoreReaderEditor, ReadsTheStoredStateOfALiveNote) {
    // The run lengths add up to the text: 6 for "photo " and 1 for each of the two object
    // characters, 8 in all. Both attachment runs name IMG-1.
    ParsedNote body{"photo \uFFFC\uFFFC", {storedRun(6), storedRun(1, "IMG-1"), storedRun(1, "IMG-1")}};
    library().addNote({.uuid = "abcd-ef", .title = "photo", .folder = folder, .body = body});
    library().addNote({.uuid = "locked", .title = "secret", .folder = folder, .locked = true, .body = body});
    library().addNote({.uuid = "trashed", .title = "gone", .folder = trash, .body = body});
    library().addNote({.uuid = "no-body", .title = "empty", .folder = folder});
    // These bytes start like a gzip stream but break off at once, so the body is present but
    // cannot be unpacked.
    library().addNote({.uuid = "damaged", .title = "bad", .folder = folder,
                       .storedBody = std::vector<uint8_t>{0x1f, 0x8b, 0x00, 0x01}});

    StoreReader reader;
    // Stored in lower case and asked for in upper case: the lookup ignores case.
    auto state = reader.editorDocumentState("ABCD-EF");
    EXPECT_EQ(state.text(), body.text);
    ASSERT_EQ(state.runs().size(), 3u);
    // The third run starts after the first two, at 6 + 1 = 7.
    EXPECT_EQ(state.runs()[2].range, (EditorRange{7_u16, 1_u16}));
    // Two runs share the ID, and the set holds it once.
    EXPECT_EQ(state.attachments(), std::set<std::string>{"IMG-1"});
    // Storing and reading back must not change a fingerprint, so the one from the library equals
    // the one made straight from the body in memory. The range covers the first attachment.
    EXPECT_EQ(state.fingerprint({6_u16, 1_u16}), EditorDocumentState(body).fingerprint({6_u16, 1_u16}));

    // This note has the same sound body as the live one, so the lock alone causes the error.
    expectError("LOCKED", "这条笔记有密码，不能写入。", [&] { reader.editorDocumentState("locked"); });
    expectError("NOT_FOUND", "找不到笔记。", [&] { reader.editorDocumentState("trashed"); });
    expectError("NOT_FOUND", "找不到笔记。", [&] { reader.editorDocumentState("missing"); });
    expectError("READ_FAILED", "无法读取笔记格式。", [&] { reader.editorDocumentState("no-body"); });
    // Only the error type is fixed here, not its code or message.
    EXPECT_THROW(reader.editorDocumentState("damaged"), VelloranError);
}

TEST_F(StoreReaderEditor, LabMediaDescribesAttachmentRowsAndMediaFolders) {
    library().addNote({.uuid = "bare", .title = "no attachments", .folder = folder});
    expectError("NOT_FOUND", "找不到笔记。", [&] { StoreReader().editorLabMedia("missing"); });
    // Before any media file exists there is no Accounts folder at all.
    EXPECT_EQ(Json::parse(StoreReader().editorLabMedia("BARE")), (Json{{"attachments", Json::array()}, {"disk", Json::array()}}));

    auto note = library().addNote({.uuid = "with-media", .title = "media", .folder = folder});
    auto attachmentPK = library().addAttachment(
        note, {.identifier = "ATT-1", .typeUTI = "public.jpeg",
               .media = MediaSpec{.identifier = "MEDIA-1", .filename = "a.jpg", .bytes = {1, 2, 3}}});
    auto plainPK = library().addAttachment(note, {.identifier = "ATT-2", .typeUTI = "public.data"});
    // These values show how each kind is printed: long text is cut from 200 characters to 80, the
    // number 1.5 becomes the string "1.5", and a blob is given by its size alone.
    library().database().write([&](SQLiteConnection& db) {
        db.execute("UPDATE ZICCLOUDSYNCINGOBJECT SET ZALTTEXT = ?, ZCREATIONDATE3 = 1.5 WHERE Z_PK = ?",
                   {std::string(200, 'x'), attachmentPK});
        db.execute("UPDATE ZICCLOUDSYNCINGOBJECT SET ZTOKENCONTENTIDENTIFIER = ? WHERE Z_PK = ?",
                   {SQLBlob(1024, 0), plainPK});
        // A row that points back at the attachment is reported as key and entity, here "900/7".
        db.execute("INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_PK, Z_ENT, ZATTACHMENT) VALUES (900, 7, ?)", {attachmentPK});
    });

    auto result = Json::parse(StoreReader().editorLabMedia("with-media"));
    ASSERT_EQ(result["attachments"].size(), 2u);
    const auto& image = result["attachments"][0];
    EXPECT_EQ(image["attachment"]["ZIDENTIFIER"], "ATT-1");
    EXPECT_EQ(image["attachment"]["Z_PK"], std::to_string(attachmentPK));
    EXPECT_EQ(image["attachment"]["ZALTTEXT"], std::string(80, 'x'));
    EXPECT_EQ(image["attachment"]["ZCREATIONDATE3"], "1.5");
    // The file name is in the linked media row, so the attachment's own entry has no such key.
    EXPECT_FALSE(image["attachment"].contains("ZFILENAME"));
    ASSERT_EQ(image["linked"].size(), 1u);
    // Names the column through which the linked row was reached.
    EXPECT_EQ(image["linked"][0]["_via"], "ZMEDIA");
    EXPECT_EQ(image["linked"][0]["ZFILENAME"], "a.jpg");
    EXPECT_EQ(image["childRows"], Json::array({"900/7"}));
    const auto& plain = result["attachments"][1];
    EXPECT_EQ(plain["attachment"]["ZTOKENCONTENTIDENTIFIER"], "blob(1024)");
    EXPECT_EQ(plain["linked"], Json::array());
    EXPECT_EQ(plain["childRows"], Json::array());
    // The media file made the account folder; it has no fallback images or previews.
    ASSERT_EQ(result["disk"].size(), 3u);
    EXPECT_TRUE(result["disk"][0].get<std::string>().ends_with("/Media: 1"));
    // A folder that does not exist gives -1, which keeps it apart from an empty one.
    EXPECT_TRUE(result["disk"][1].get<std::string>().ends_with("/FallbackImages: -1"));
    EXPECT_TRUE(result["disk"][2].get<std::string>().ends_with("/Previews: -1"));
    // "Accounts" has eight letters, so a first slash at index 8 shows that the path is relative
    // and starts at that folder.
    EXPECT_EQ(result["disk"][0].get<std::string>().find('/'), 8u);
}

TEST_F(StoreReaderEditor, LabLinksResolveLinkRowsToLiveNotes) {
    auto target = library().addNote({.uuid = "11111111-2222-3333-4444-555555555555", .title = "target",
                                     .folder = folder, .modified = 1});
    auto source = library().addNote({.uuid = "AAAAAAAA-2222-3333-4444-555555555555", .title = "source",
                                     .folder = folder, .modified = 2});
    auto secret = library().addNote({.uuid = "secret", .title = "secret", .folder = folder, .locked = true});
    auto twice = library().addNoteLink(source, Unicode::uppercased(target.uuid), "target");
    // Puts the target's UUID twice into one field, amid other words, beside the one that the token
    // column already holds.
    library().database().write([&](SQLiteConnection& db) {
        db.execute("UPDATE ZICCLOUDSYNCINGOBJECT SET ZALTTEXT = ? WHERE Z_PK = ?",
                   {target.uuid + " and again " + target.uuid, twice});
    });
    library().addNoteLink(secret, target.uuid, "from a locked note");

    auto result = Json::parse(StoreReader().editorLabLinks());
    EXPECT_EQ(result["test"], "n1-w11");
    // Three notes exist, but the locked one is not counted.
    EXPECT_EQ(result["noteCount"], 2);
    EXPECT_EQ(result["utiColumns"], Json::array({"ZTYPEUTI", "ZTYPEUTI1"}));
    // The link inside the locked note is still counted, though its source UUID is left empty
    // below.
    EXPECT_EQ(result["linkAttachmentCount"], 2);
    ASSERT_EQ(result["links"].size(), 2u);
    const auto& first = result["links"][0];
    EXPECT_EQ(first["sourceUUID"], source.uuid);
    EXPECT_EQ(first["entity"], LibraryWriter::inlineAttachmentEntity);
    Json candidate = {{"field", "ZALTTEXT"}, {"targetUUID", target.uuid}};
    Json token = {{"field", "ZTOKENCONTENTIDENTIFIER"}, {"targetUUID", target.uuid}};
    // Mentions are not merged: two in the alt text and one in the token give three candidates, in
    // that order.
    EXPECT_EQ(first["candidates"], Json::array({candidate, candidate, token}));
    // The type is in ZTYPEUTI1 for this row, so ZTYPEUTI is not among the filled columns. The
    // order of the names is compared too.
    EXPECT_EQ(first["nonNullColumns"], Json::array({"Z_PK", "Z_ENT", "Z_OPT", "ZIDENTIFIER", "ZNOTE1", "ZTYPEUTI1",
                                                    "ZALTTEXT", "ZTOKENCONTENTIDENTIFIER"}));
    EXPECT_EQ(result["links"][1]["sourceUUID"], "");
    EXPECT_TRUE(result["elapsedMS"].is_number());

    // A library without type columns still counts its live notes.
    library().database().write([](SQLiteConnection& db) {
        db.execute("ALTER TABLE ZICCLOUDSYNCINGOBJECT DROP COLUMN ZTYPEUTI");
        db.execute("ALTER TABLE ZICCLOUDSYNCINGOBJECT DROP COLUMN ZTYPEUTI1");
    });
    // With no type column left, no row can be told to be a link, so the list is empty while the
    // note count stays 2.
    auto bare = Json::parse(StoreReader().editorLabLinks());
    EXPECT_EQ(bare["utiColumns"], Json::array());
    EXPECT_EQ(bare["links"], Json::array());
    EXPECT_EQ(bare["linkAttachmentCount"], 0);
    EXPECT_EQ(bare["noteCount"], 2);
}
