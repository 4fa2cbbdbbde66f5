#include <gtest/gtest.h>

#include <fstream>

#include "NoteKitCore/Scripting/NoteBackup.h"
#include "Platform/HomeFolder.h"
#include "Tests/Support/ReadBack.h"
#include "Tests/Support/ScopedEnv.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;
namespace fs = std::filesystem;

namespace {

class NoteBackupTest : public ::testing::Test {
protected:
    void SetUp() override { NoteBackup::resetThrottle(); }
    void TearDown() override { NoteBackup::resetThrottle(); }

    // A moment given in the test's local time zone, eight hours ahead of UTC.
    static Date local(const std::string& isoWithoutZone) { return *Date::parseISO8601(isoWithoutZone + "+08:00"); }

    std::vector<std::string> entries(const fs::path& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    ScopedEnv timeZone{"TZ", "CST-8"};
    ScratchFolder scratch{"backup"};
    fs::path root = scratch.path() / "backups";
};

void makeFile(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

}  // namespace

TEST_F(NoteBackupTest, FilesAreNamedByNoteAndLocalTimeInAFolderPerDay) {
    auto now = local("2026-03-05T14:07:09.042");
    auto file = NoteBackup::write("<div>本子</div>", "ABC", root, now);
    EXPECT_EQ(file, root / "2026-03-05" / "ABC-20260305-140709-042.html");
    EXPECT_EQ(readBack(file), "<div>本子</div>");

    // The same note at the same moment gets a second file beside the first.
    auto second = NoteBackup::write("<div>2</div>", "ABC", root, now);
    EXPECT_NE(second, file);
    EXPECT_EQ(second.parent_path(), file.parent_path());
    EXPECT_TRUE(second.filename().string().starts_with("ABC-20260305-140709-042-"));
    EXPECT_EQ(second.filename().string().size(), file.filename().string().size() + 5);
    EXPECT_EQ(readBack(file), "<div>本子</div>");

    // Whatever already stands at the name stays, even a link that leads nowhere.
    auto taken = root / "2026-03-05" / "ABC-20260305-150000-000.html";
    fs::create_symlink(scratch.path() / "gone", taken);
    auto beside = NoteBackup::write("<div>3</div>", "ABC", root, local("2026-03-05T15:00:00.000"));
    EXPECT_NE(beside, taken);
    EXPECT_EQ(fs::read_symlink(taken), scratch.path() / "gone");
    EXPECT_EQ(readBack(beside), "<div>3</div>");

    // Script ids hold "/" and ":", which a file name cannot.
    auto scripted = NoteBackup::write("x", "x-coredata://S/ICNote/p7", root, local("2026-03-05T23:59:59.999"));
    EXPECT_EQ(scripted, root / "2026-03-05" / "x-coredata___S_ICNote_p7-20260305-235959-999.html");
}

TEST_F(NoteBackupTest, ThrottledBackupsComeOncePerNoteInTenMinutes) {
    auto start = local("2026-03-05T10:00:00");
    EXPECT_FALSE(NoteBackup::isThrottled("note-a", start));
    auto first = NoteBackup::writeThrottled("one", "note-a", root, start);
    EXPECT_TRUE(NoteBackup::isThrottled("NOTE-A", start.adding(599)));
    EXPECT_EQ(NoteBackup::writeThrottled("two", "NOTE-A", root, start.adding(599)), first);
    EXPECT_EQ(NoteBackup::writeThrottled("two", "note-a", root, start.adding(-5)), first);  // the clock went back
    EXPECT_EQ(entries(root / "2026-03-05").size(), 1u);

    auto later = NoteBackup::writeThrottled("three", "NOTE-A", root, start.adding(600));
    EXPECT_NE(later, first);
    EXPECT_TRUE(later.filename().string().starts_with("NOTE-A-"));  // the name keeps the caller's letters
    EXPECT_EQ(entries(root / "2026-03-05").size(), 2u);

    NoteBackup::write("x", "note-b", root, start);
    EXPECT_FALSE(NoteBackup::isThrottled("note-b", start));  // a plain backup sets no throttle
    NoteBackup::resetThrottle();
    EXPECT_FALSE(NoteBackup::isThrottled("note-a", start.adding(1)));
}

TEST_F(NoteBackupTest, PruningDeletesOldDayFoldersOfBackups) {
    for (std::string day : {"2026-11-10", "2026-11-11", "2026-12-11", "2025-02-28"}) {
        auto stamp = day;
        std::erase(stamp, '-');
        makeFile(root / day / ("ABC-" + stamp + "-120000-000.html"));
    }
    makeFile(root / "other" / "ABC-20261110-120000-000.html");
    makeFile(root / "2026-01-01");  // a file, not a folder
    fs::create_directories(root / "2026-02-30");  // no such day

    auto deleted = NoteBackup::prune(root, 30, local("2026-12-11T15:00:00"));
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ(deleted, (std::vector<fs::path>{root / "2025-02-28", root / "2026-11-10"}));
    EXPECT_EQ(entries(root), (std::vector<std::string>{"2026-01-01", "2026-02-30", "2026-11-11", "2026-12-11", "other"}));

    // With no days kept, every day before today goes.
    EXPECT_EQ(NoteBackup::prune(root, 0, local("2026-12-11T15:00:00")), std::vector<fs::path>{root / "2026-11-11"});
    EXPECT_TRUE(NoteBackup::prune(scratch.path() / "missing", 30, local("2026-12-11T15:00:00")).empty());
}

TEST_F(NoteBackupTest, PruningLeavesDayFoldersWithAnythingElseInThem) {
    makeFile(root / "2020-01-01" / "ABC-20200101-120000-000.html");
    makeFile(root / "2020-01-01" / "taxes.pdf");
    makeFile(root / "2020-01-02" / "photos" / "a.jpg");
    makeFile(root / "2020-01-03" / "ABC-20200103-120000-000-1A2B.html");
    makeFile(scratch.path() / "elsewhere" / "ABC-20200104-120000-000.html");
    fs::create_directory_symlink(scratch.path() / "elsewhere", root / "2020-01-04");
    fs::create_directories(root / "2020-01-05");
    // Named like a backup, but stamped with another day than its folder's: not one of ours.
    makeFile(root / "2020-01-06" / "scan-20231105-101010-000.html");

    EXPECT_EQ(NoteBackup::prune(root, 30, local("2026-12-11T15:00:00")), std::vector<fs::path>{root / "2020-01-03"});
    EXPECT_TRUE(fs::is_directory(root / "2020-01-05"));
    EXPECT_TRUE(fs::exists(root / "2020-01-06" / "scan-20231105-101010-000.html"));
    EXPECT_TRUE(fs::exists(root / "2020-01-01" / "taxes.pdf"));
    EXPECT_TRUE(fs::exists(root / "2020-01-01" / "ABC-20200101-120000-000.html"));
    EXPECT_TRUE(fs::exists(root / "2020-01-02" / "photos" / "a.jpg"));
    EXPECT_TRUE(fs::exists(scratch.path() / "elsewhere" / "ABC-20200104-120000-000.html"));
}

// A link planted as the support folder's backup root would put the note's text where the link points,
// and pruning would delete there; a root the user named (VELLORAN_BACKUP) may be a link of theirs.
TEST_F(NoteBackupTest, ABackupRootLinkedOutOfTheSupportFolderIsNotFollowed) {
    ScopedEnv home{"HOME", scratch.path().string()};
    auto outside = scratch.path() / "outside";
    auto old = outside / "2026-01-01" / "ABC-20260101-000000-000.html";
    makeFile(old);
    auto planted = HomeFolder::supportFolder() / "backups";
    fs::create_directories(planted.parent_path());
    fs::create_directory_symlink(outside, planted);
    auto now = local("2026-03-05T14:07:09.042");

    EXPECT_THROW(NoteBackup::write("<div>本子</div>", "ABC", planted, now), fs::filesystem_error);
    EXPECT_EQ(NoteBackup::prune(planted, 30, now), std::vector<fs::path>{});
    EXPECT_EQ(entries(outside), std::vector<std::string>{"2026-01-01"});
    EXPECT_TRUE(fs::exists(old));

    auto named = scratch.path() / "named";
    fs::create_directory_symlink(outside, named);
    EXPECT_EQ(NoteBackup::write("<div>本子</div>", "ABC", named, now).parent_path(), named / "2026-03-05");
    EXPECT_EQ(NoteBackup::prune(named, 30, now), std::vector<fs::path>{named / "2026-01-01"});
}

// The file writer reports a full disk or a refused folder as a plain system error, without the paths a
// file-system error carries: the user still hears which it was.
TEST(NoteBackup, AFullDiskOrARefusedFolderIsSaidAsSuchWhateverErrorReportsIt) {
    const fs::path root = "/backups";
    const std::string head = "无法在 /backups 写入备份，笔记没有改动。";
    struct Case {
        int error;
        std::string tail;
    };
    for (const auto& c : {Case{ENOSPC, "磁盘已满，请腾出空间后重试。"}, Case{EACCES, "这个文件夹不能写入，请确认它的权限后重试。"},
                          Case{EIO, "请确认磁盘有空间、这个文件夹可以写入后重试。"}}) {
        auto code = std::error_code(c.error, std::generic_category());
        EXPECT_EQ(NoteBackup::unwritable(root, std::system_error(code, "/backups/x.html")).message, head + c.tail);
        EXPECT_EQ(NoteBackup::unwritable(root, fs::filesystem_error("write", "/backups/x.html", code)).message,
                  head + c.tail);
    }
}
