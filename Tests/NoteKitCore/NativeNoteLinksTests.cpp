/*
 * Checks which pairs of notes StoreReader::nativeNoteLinks finds in the link rows of a store. Each
 * test fills the fixture's library with notes and links, reshapes some rows or columns with plain
 * SQL to get forms the helpers do not write, and then reads the store through a StoreReader. Pairs
 * run from source to target, hold lower-case identifiers and are compared as a list, so their
 * order counts as well.
 */
#include "StoreFixture.h"

using namespace velloran;

namespace {

class NativeNoteLinks : public StoreFixture {};

}  // namespace

TEST_F(NativeNoteLinks, PairsOfLiveNotesOnceEach) {
    auto& lib = library();
    auto account = lib.addAccount("iCloud");
    auto folder = lib.addFolder({.title = "Notes", .account = account});
    auto trash = lib.addFolder({.title = "最近删除", .account = account});
    auto note = [&](const std::string& uuid, std::optional<int64_t> in = std::nullopt, bool locked = false,
                    bool marked = false) {
        return lib.addNote({.uuid = uuid, .title = uuid, .folder = in ? in : folder, .modified = 1, .locked = locked,
                            .markedForDeletion = marked});
    };
    auto a = note("0A000000-0000-4000-8000-00000000000A");
    auto b = note("0B000000-0000-4000-8000-00000000000B");
    auto c = note("0C000000-0000-4000-8000-00000000000C");
    auto trashed = note("0D000000-0000-4000-8000-00000000000D", trash);
    auto lockedNote = note("0E000000-0000-4000-8000-00000000000E", std::nullopt, true);
    auto marked = note("0F000000-0000-4000-8000-00000000000F", std::nullopt, false, true);

    // Identifiers are matched without regard to letter case, so this row and the next name the
    // same pair, which is expected once.
    lib.addNoteLink(a, "0b000000-0000-4000-8000-00000000000b", "B");  // lower case in the row
    lib.addNoteLink(a, b.uuid, "B again");
    lib.addNoteLink(c, b.uuid, "B");
    lib.addNoteLink(a, a.uuid, "itself");
    // A note in the trash, a locked one and one marked for deletion are tried both as target and
    // as source; none of them may appear at either end.
    for (const auto& gone : {trashed, lockedNote, marked}) {
        lib.addNoteLink(a, gone.uuid, "gone");
        lib.addNoteLink(gone, a.uuid, "from gone");
    }
    lib.addNoteLink(a, "12345678-1234-4234-8234-123456789abc", "absent");
    auto mixed = lib.addNoteLink(b, c.uuid, "C");
    // The rewritten row has b as its source and yields two pairs, b to a and b to c, in the order
    // the text names them.
    lib.database().write([&](SQLiteConnection& db) {
        // One text naming two notes, hidden inside a longer hexadecimal run; a blob and the row's own
        // identifier are never read as targets.
        db.execute("UPDATE ZICCLOUDSYNCINGOBJECT SET ZALTTEXT = ?, ZFILENAME = ?, ZIDENTIFIER = ? WHERE Z_PK = ?",
                   {"ff" + a.uuid + "ff then " + c.uuid, SQLBlob(b.uuid.begin(), b.uuid.end()), c.uuid, mixed});
    });
    // A note key stored as text does not name the source.
    auto asText = lib.addNoteLink(c, a.uuid, "A");
    lib.database().write([&](SQLiteConnection& db) {
        // The column is declared without a type so that SQLite keeps the text as text; integer
        // affinity would turn it back into a number.
        db.execute("ALTER TABLE ZICCLOUDSYNCINGOBJECT ADD COLUMN ZNOTE2");
        // Both right-hand sides see the row as it was before the update, so the cast still reads
        // the old ZNOTE1 although the same statement clears it. Were the text key accepted, a pair
        // from c to a would show up below.
        db.execute("UPDATE ZICCLOUDSYNCINGOBJECT SET ZNOTE2 = CAST(ZNOTE1 AS TEXT), ZNOTE1 = NULL WHERE Z_PK = ?",
                   {asText});
    });

    StoreReader reader;
    auto lower = [](const WrittenNote& n) { return Unicode::lowercased(n.uuid); };
    EXPECT_EQ(reader.nativeNoteLinks(), (std::vector<NativeNoteLink>{{lower(a), lower(b)},
                                                                      {lower(c), lower(b)},
                                                                      {lower(b), lower(a)},
                                                                      {lower(b), lower(c)}}));
}

TEST_F(NativeNoteLinks, NoTypeColumnMeansNoLinks) {
    auto& lib = library();
    auto a = lib.addNote({.title = "a", .modified = 1});
    auto b = lib.addNote({.title = "b", .modified = 1});
    lib.addNoteLink(a, b.uuid, "b");
    // Without a type column a link row cannot be told from other attachments, so the answer is an
    // empty list and not an SQL error.
    lib.database().write([](SQLiteConnection& db) {
        db.execute("ALTER TABLE ZICCLOUDSYNCINGOBJECT DROP COLUMN ZTYPEUTI");
        db.execute("ALTER TABLE ZICCLOUDSYNCINGOBJECT DROP COLUMN ZTYPEUTI1");
    });
    EXPECT_TRUE(StoreReader().nativeNoteLinks().empty());
}

TEST_F(NativeNoteLinks, ColumnNamesFromTheSchemaAreQuoted) {
    auto& lib = library();
    auto a = lib.addNote({.title = "a", .modified = 1});
    auto b = lib.addNote({.title = "b", .modified = 1});
    lib.database().write([&](SQLiteConnection& db) {
        // A column whose name merely begins with ZTYPEUTI is read as a type column too. Pasted
        // unquoted into a condition, this name would end it with "OR 1" and turn the rest of the
        // line into a comment.
        db.execute(R"(ALTER TABLE ZICCLOUDSYNCINGOBJECT ADD COLUMN "ZTYPEUTI2 = 'x' OR 1 --" VARCHAR)");
        db.execute(R"(INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_ENT, ZNOTE, "ZTYPEUTI2 = 'x' OR 1 --", ZALTTEXT)
                      VALUES (6, ?, 'com.apple.notes.inlinetextattachment.link', ?))",
                   {a.pk, b.uuid});
        // Not a link: unquoted, the column name would make every row match.
        db.execute("INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_ENT, ZNOTE, ZTYPEUTI, ZALTTEXT) VALUES (5, ?, 'public.png', ?)",
                   {b.pk, a.uuid});
    });
    auto lower = [](const WrittenNote& n) { return Unicode::lowercased(n.uuid); };
    // The pair from a to b proves that the oddly named column was read, and the absence of b to a
    // proves that the picture row was not taken for a link.
    EXPECT_EQ(StoreReader().nativeNoteLinks(), (std::vector<NativeNoteLink>{{lower(a), lower(b)}}));
}
