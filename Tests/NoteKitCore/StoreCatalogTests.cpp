/*
 * Checks how folders are read from the store: which of them count as trash, which path each one
 * has, which are selected by a name or a path, and how they form a tree with note counts. The
 * fixture tests first write accounts, folders and notes, patch rows with SQL where a special state
 * is needed, and only then open a catalog or reader. The keys returned while writing are what the
 * expectations compare. The last two tests need no library: they work on FolderInfo values built
 * by hand, for the choice of a folder path and for the JSON form.
 */
#include <nlohmann/json.hpp>

#include "NoteKitCore/Store/UserNotesFolderPath.h"
#include "StoreFixture.h"

using namespace velloran;

namespace {

class StoreCatalogTest : public StoreFixture {
protected:
    // Hides the connection, which these checks do not need, and passes on whatever the check
    // returns.
    template <typename F>
    auto withCatalog(F&& check) {
        return readStore([&](SQLiteConnection&, const StoreCatalog& catalog) { return check(catalog); });
    }

    // A chain of folders, each inside the one before; returns their keys, outermost first.
    std::vector<int64_t> chain(int64_t account, std::optional<int64_t> parent, int depth, const std::string& title) {
        std::vector<int64_t> keys;
        for (int i = 0; i < depth; ++i) {
            // The new key becomes the parent of the next pass, which is what nests the folders; a
            // depth of 3 with title "t" gives t0, t1 and t2.
            parent = library().addFolder({.title = title + std::to_string(i), .account = account, .parent = parent});
            keys.push_back(*parent);
        }
        return keys;
    }
};

}  // namespace

TEST_F(StoreCatalogTest, TrashAndFolderPathsWalkAtMostFortyFolders) {
    auto& lib = library();
    auto icloud = lib.addAccount("iCloud");
    auto unnamed = lib.addAccount("");
    auto trash = lib.addFolder({.title = "Recently Deleted", .account = icloud});
    auto lowercase = lib.addFolder({.title = "recently deleted", .account = icloud});
    auto typed = lib.addFolder({.title = "废纸篓", .account = icloud, .folderType = 1});
    auto chinese = lib.addFolder({.title = "最近删除", .account = icloud});
    auto inTrash = chain(icloud, trash, 40, "t");
    auto notes = lib.addFolder({.title = "Notes", .account = icloud});
    // Named like its account, to see that the path does not say the name twice.
    auto sameAsAccount = lib.addFolder({.title = "iCloud", .account = icloud});
    auto ownerless = lib.addFolder({.title = "散页"});
    auto ownerlessChild = lib.addFolder({.title = "子", .parent = ownerless});
    auto ofUnnamed = lib.addFolder({.title = "Work", .account = unnamed});
    // Only the outermost folder names the account; 45 levels below it the walk never reaches it.
    auto top = lib.addFolder({.title = "top", .account = icloud});
    // The chain belongs to the unnamed account while top belongs to iCloud, so the first part of
    // the path tells at which folder the walk ended.
    auto deep = chain(unnamed, top, 45, "d");
    auto marked = lib.addFolder({.title = "gone", .account = icloud, .markedForDeletion = true});

    withCatalog([&](const StoreCatalog& catalog) {
        EXPECT_TRUE(catalog.isTrash(trash));
        EXPECT_TRUE(catalog.isTrash(typed));
        EXPECT_TRUE(catalog.isTrash(chinese));
        // The title has to match exactly, including its capitals.
        EXPECT_FALSE(catalog.isTrash(lowercase));
        // The walk counts the folder it starts from: inTrash[38] down to inTrash[0] are 39 folders
        // and the trash is the 40th, just within the limit. From inTrash[39] the trash would be
        // the 41st.
        EXPECT_TRUE(catalog.isTrash(inTrash[38]));   // 39 levels down
        EXPECT_FALSE(catalog.isTrash(inTrash[39]));  // 40 levels down
        EXPECT_FALSE(catalog.isTrash(std::nullopt));
        EXPECT_FALSE(catalog.isTrash(marked));

        using Path = std::vector<std::string>;
        EXPECT_EQ(catalog.folderPath(notes), (Path{"iCloud", "Notes"}));
        EXPECT_EQ(catalog.folderPath(sameAsAccount), (Path{"iCloud"}));
        // A folder without an account adds no first part, while one in an account with an empty
        // name, checked next, adds an empty string.
        EXPECT_EQ(catalog.folderPath(ownerlessChild), (Path{"散页", "子"}));
        EXPECT_EQ(catalog.folderPath(ofUnnamed), (Path{"", "Work"}));
        // A folder marked for deletion has no path, just like no folder at all.
        EXPECT_EQ(catalog.folderPath(marked), Path{});
        EXPECT_EQ(catalog.folderPath(std::nullopt), Path{});
        auto path = catalog.folderPath(deep.back());
        // From d44 the walk takes 40 folders, down to d5, and the account name in front makes 41
        // parts.
        ASSERT_EQ(path.size(), 41u);
        EXPECT_EQ(path[0], "");  // the unnamed account of the outermost folder reached
        EXPECT_EQ(path[1], "d5");
        EXPECT_EQ(path[40], "d44");

        // Lying in the trash is enough, and so is the flag in the first argument, even in an
        // ordinary folder. An empty title with zeros does not make a note deleted while its folder
        // is known. For a folder key that is not known, 9999, the same values do, unless the last
        // one is not zero.
        EXPECT_TRUE(catalog.isDeleted(false, trash, "有标题", 1, 1));
        EXPECT_TRUE(catalog.isDeleted(true, notes, "有标题", 1, 1));
        EXPECT_FALSE(catalog.isDeleted(false, notes, "", 0, 0));
        EXPECT_TRUE(catalog.isDeleted(false, 9999, "", 0, 0));
        EXPECT_FALSE(catalog.isDeleted(false, 9999, "", 0, 5));
    });
}

TEST_F(StoreCatalogTest, FolderSelectionByNameAndByPath) {
    auto& lib = library();
    auto icloud = lib.addAccount("iCloud");
    auto local = lib.addAccount("On My Mac");
    auto trash = lib.addFolder({.title = "Recently Deleted", .account = icloud});
    auto work = lib.addFolder({.title = "Work", .account = icloud});
    auto projects = lib.addFolder({.title = "Projects", .account = icloud, .parent = work});
    auto innerWork = lib.addFolder({.title = "Work", .account = icloud, .parent = projects});
    lib.addFolder({.title = "Work", .account = icloud, .parent = trash});
    auto workNotes = lib.addFolder({.title = "Notes", .account = icloud, .parent = work});
    auto localNotes = lib.addFolder({.title = "Notes", .account = local});
    auto trashNotes = lib.addFolder({.title = "Notes", .account = icloud, .parent = trash});
    // Stored composed, asked for decomposed: the same text.
    auto cafe = lib.addFolder({.title = "Caf\u00E9", .account = local});
    // Two folders whose parent keys point at each other.
    auto loopA = lib.addFolder({.title = "Loop", .account = icloud});
    auto loopB = lib.addFolder({.title = "Inner", .account = icloud, .parent = loopA});
    // A folder can only be created below one that exists, so the loop has to be closed afterwards
    // by changing the first folder's parent.
    lib.database().write([&](SQLiteConnection& db) {
        db.execute("UPDATE ZICCLOUDSYNCINGOBJECT SET ZPARENT = ? WHERE Z_PK = ?", {loopB, loopA});
    });

    withCatalog([&](const StoreCatalog& catalog) {
        auto ids = catalog.folderIDs("Work");
        // Selecting by name takes the matching folders with everything below them, and leaves out
        // the Work folder in the trash. The results are compared as sets because their order is
        // not part of the check.
        EXPECT_EQ(std::set<int64_t>(ids.begin(), ids.end()), (std::set<int64_t>{work, projects, innerWork, workNotes}));
        EXPECT_TRUE(catalog.folderIDs("Nothing").empty());
        // The search downwards must end although each folder is the parent of the other.
        auto looped = catalog.folderIDs("Loop");
        EXPECT_EQ(std::set<int64_t>(looped.begin(), looped.end()), (std::set<int64_t>{loopA, loopB}));

        auto notes = catalog.folderPKs({"Notes"});
        // Here only the folders themselves are returned, without their subfolders, and the one in
        // the trash is included.
        EXPECT_EQ(std::set<int64_t>(notes.begin(), notes.end()), (std::set<int64_t>{workNotes, localNotes, trashNotes}));
        // The parts are matched against the end of a folder's full path, so the account may be
        // named, as below, or left out.
        EXPECT_EQ(catalog.folderPKs({"Work", "Notes"}), std::vector<int64_t>{workNotes});
        EXPECT_EQ(catalog.folderPKs({"iCloud", "Work", "Notes"}), std::vector<int64_t>{workNotes});
        // The stored title has é as one code point and the name asked for has e followed by a
        // combining accent, so both must be normalized before they are compared.
        EXPECT_EQ(catalog.folderIDs("Cafe\u0301"), std::vector<int64_t>{cafe});
        EXPECT_EQ(catalog.folderPKs({"On My Mac", "Cafe\u0301"}), std::vector<int64_t>{cafe});
    });
    const std::vector<std::string> path{"iCloud", "Work", "Notes"};
    EXPECT_TRUE(StoreReader::folderPathMatches(path, {"Notes"}));
    // Work is part of the path but not its end.
    EXPECT_FALSE(StoreReader::folderPathMatches(path, {"Work"}));
    // An empty selection matches nothing, and neither does one longer than the path itself.
    EXPECT_FALSE(StoreReader::folderPathMatches(path, {}));
    EXPECT_FALSE(StoreReader::folderPathMatches(path, {"x", "iCloud", "Work", "Notes"}));
}

TEST_F(StoreCatalogTest, FolderTreeOfOneAccountSortsLikeAFileBrowser) {
    auto& lib = library();
    auto icloud = lib.addAccount("iCloud");
    auto b = lib.addFolder({.title = "b", .account = icloud});
    auto a = lib.addFolder({.title = "A", .account = icloud});
    // Created before a9, so that neither creation order nor plain character order, which puts
    // "a10" before "a9", gives the expected result.
    lib.addFolder({.title = "a10", .account = icloud});
    auto a9 = lib.addFolder({.title = "a9", .account = icloud});
    auto child = lib.addFolder({.title = "子文件夹", .account = icloud, .parent = a});
    auto trash = lib.addFolder({.title = "最近删除", .account = icloud});
    auto gone = lib.addFolder({.title = "gone", .account = icloud, .markedForDeletion = true});
    // Its parent is marked for deletion, so there is no visible place in the tree for it.
    auto orphan = lib.addFolder({.title = "orphan", .account = icloud, .parent = gone});
    for (auto [folder, count] : std::vector<std::pair<int64_t, int>>{{b, 2}, {a9, 1}, {child, 3}, {trash, 4}, {orphan, 5}})
        for (int i = 0; i < count; ++i) lib.addNote({.title = "n", .folder = folder, .modified = 1});
    // Must not be counted: b stays at 2.
    lib.addNote({.title = "marked", .folder = b, .modified = 1, .markedForDeletion = true});

    StoreReader reader;
    auto tree = reader.folderTree();
    auto leaf = [](std::string name, int64_t count) { return FolderInfo{std::move(name), count, {}}; };
    // The orphan's notes count towards the account although the orphan is not shown.
    EXPECT_EQ(tree, (std::vector<FolderInfo>{
                        {"iCloud", 11, {{"A", 0, {leaf("子文件夹", 3)}}, leaf("a9", 1), leaf("a10", 0), leaf("b", 2)}}}));
}

TEST_F(StoreCatalogTest, FolderTreeWithoutASingleNamedAccountHasNoAccountNode) {
    auto& lib = library();
    auto icloud = lib.addAccount("iCloud");
    auto local = lib.addAccount("On My Mac");
    lib.addFolder({.title = "Zeta", .account = icloud});
    lib.addFolder({.title = "alpha", .account = local});
    StoreReader reader;
    // With two accounts their folders stand side by side, sorted together; by plain character
    // order Zeta would come before alpha.
    EXPECT_EQ(reader.folderTree(), (std::vector<FolderInfo>{{"alpha", 0, {}}, {"Zeta", 0, {}}}));

    // Without a WHERE clause this clears the owner of each row, so no folder belongs to an account
    // any more, and both must still be listed.
    lib.database().write([](SQLiteConnection& db) { db.execute("UPDATE ZICCLOUDSYNCINGOBJECT SET ZOWNER = NULL"); });
    EXPECT_EQ(StoreReader().folderTree().size(), 2u);
}

TEST(UserNotesFolderPath, PrefersAVelloranFolderAtTheTopOrOneLevelDown) {
    const FolderInfo velloran{"Velloran", 0, {}};
    EXPECT_EQ(UserNotesFolderPath::path({velloran}, "模板"), "Velloran/模板");
    // With a single account the tree starts with the account node, so the folder lies one level
    // down; the account's name does not become part of the path.
    EXPECT_EQ(UserNotesFolderPath::path({{"iCloud", 0, {velloran}}}, "Skills"), "Velloran/Skills");
    // Two levels down is too deep, and the fallback is used, as for an empty tree.
    EXPECT_EQ(UserNotesFolderPath::path({{"iCloud", 0, {{"x", 0, {velloran}}}}}, "模板"), "Quorvel/模板");
    EXPECT_EQ(UserNotesFolderPath::path({}, "模板"), "Quorvel/模板");
}

TEST(FolderInfoJSON, EncodesEveryMemberAndRequiresThemWhenReading) {
    FolderInfo tree{"iCloud", 3, {{"Notes", 3, {}}}};
    nlohmann::json json = tree;
    // The library keeps object members sorted by key, which is why children comes first.
    EXPECT_EQ(json.dump(), R"({"children":[{"children":[],"name":"Notes","noteCount":3}],"name":"iCloud","noteCount":3})");
    EXPECT_EQ(json.get<FolderInfo>(), tree);
    // Members that are not known are ignored when reading.
    EXPECT_EQ(nlohmann::json::parse(R"({"name":"a","noteCount":1,"children":[],"extra":true})").get<FolderInfo>(),
              (FolderInfo{"a", 1, {}}));
    // Each text is valid JSON, so it is the conversion that must throw. The library itself would
    // turn 1.5 into 1 for an integer, so the fraction has to be refused explicitly.
    for (const char* bad : {R"({"name":"a","noteCount":1})", R"({"name":"a","noteCount":"1","children":[]})",
                            R"({"name":"a","noteCount":1.5,"children":[]})", R"({"noteCount":1,"children":[]})"})
        EXPECT_THROW(nlohmann::json::parse(bad).get<FolderInfo>(), nlohmann::json::exception) << bad;
}
