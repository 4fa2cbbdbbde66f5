/*
 * Runs AutostartLoginItem against real files, with the configuration folder moved into a scratch
 * folder through the environment. XDG_CONFIG_HOME, or HOME where that is unset, is set before
 * entryFile() is first asked, because the path is worked out from them. The tests then register
 * and unregister an item and compare the bytes on disk, the exceptions and the messages shown to
 * the user.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "Platform/LoginItem.h"
#include "Tests/Support/ReadBack.h"
#include "Tests/Support/ScopedEnv.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;

TEST(AutostartLoginItem, RegistersAndRemovesTheAutostartEntry) {
    ScratchFolder scratch("autostart");
    ScopedEnv config("XDG_CONFIG_HOME", (scratch.path() / "config").string());
    AutostartLoginItem item("/opt/Quorvel/bin/quorvel");
    EXPECT_EQ(AutostartLoginItem::entryFile(), scratch.path() / "config" / "autostart" / "quorvel.desktop");
    EXPECT_FALSE(item.isEnabled());

    item.registerItem();
    EXPECT_TRUE(item.isEnabled());
    EXPECT_EQ(readBack(AutostartLoginItem::entryFile()),
              "[Desktop Entry]\nType=Application\nName=Quorvel\nExec=\"/opt/Quorvel/bin/quorvel\"\n"
              "NoDisplay=true\nX-GNOME-Autostart-enabled=true\n");

    // Appending leaves the written entry whole and adds the key that switches an autostart entry
    // off. The file is still there while isEnabled() turns false, so the state comes from the
    // content and not from the file's presence.
    std::ofstream(AutostartLoginItem::entryFile(), std::ios::app) << "Hidden=true\n";
    EXPECT_FALSE(item.isEnabled());
    item.unregisterItem();
    EXPECT_FALSE(std::filesystem::exists(AutostartLoginItem::entryFile()));
    // With the file already gone, a second removal counts as done and not as a failure.
    EXPECT_NO_THROW(item.unregisterItem());
}

TEST(AutostartLoginItem, QuotesThePathForTheExecKeyAndRefusesAnUnknownProgram) {
    // Two layers of escaping meet here. Quoting for Exec puts a backslash before a quote, $, ` or
    // backslash, and the desktop file's own string rule then doubles each backslash: a quote ends
    // up behind two backslashes, and one backslash becomes four. A percent sign would start a
    // field code, so it is doubled.
    EXPECT_NE(AutostartLoginItem::entry("/home/u/My Apps/a\"b$c`d\\e%f").find(
                  "Exec=\"/home/u/My Apps/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e%%f\"\n"),
              std::string::npos);

    ScratchFolder scratch("autostart");
    // nullopt leaves the variable unset, so the path falls back to .config below HOME.
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", scratch.path().string());
    EXPECT_EQ(AutostartLoginItem::entryFile(), scratch.path() / ".config" / "autostart" / "quorvel.desktop");
    EXPECT_THROW(AutostartLoginItem("").registerItem(), std::invalid_argument);
    // A line break in the path would start a second Exec line in the entry, so such a path is
    // refused before a file is made.
    EXPECT_THROW(AutostartLoginItem("/a\nExec=/bin/evil").registerItem(), std::invalid_argument);
    EXPECT_FALSE(std::filesystem::exists(AutostartLoginItem::entryFile()));
}

TEST(AutostartLoginItem, AFailedChangeNamesTheEntryItCouldNotWrite) {
    ScratchFolder scratch("autostart");
    ScopedEnv config("XDG_CONFIG_HOME", (scratch.path() / "config").string());
    std::filesystem::create_directories(scratch.path() / "config");
    // A plain file under the folder's name makes creating the folder fail whatever the user's
    // rights, so the test also holds when run as root.
    std::ofstream(scratch.path() / "config" / "autostart") << "a file where the folder goes\n";
    AutostartLoginItem item("/opt/Quorvel/bin/quorvel");
    EXPECT_THROW(item.registerItem(), std::filesystem::filesystem_error);
    auto folder = (scratch.path() / "config" / "autostart").string();
    EXPECT_EQ(item.failureMessage(), "开机启动没有改成：自动启动文件 " + folder + "/quorvel.desktop 没能写入或删除。请确认 " +
                                         folder + " 可以写入后再试。");
}

// The entry's place may hold a file the user wrote, or another program's: only an entry this program
// wrote (for wherever it was then, perhaps hidden since) is replaced or removed; anything else is refused.
TEST(AutostartLoginItem, ChangesOnlyAnEntryItWrote) {
    ScratchFolder scratch("autostart");
    ScopedEnv config("XDG_CONFIG_HOME", (scratch.path() / "config").string());
    auto file = AutostartLoginItem::entryFile();
    std::filesystem::create_directories(file.parent_path());
    AutostartLoginItem item("/opt/Quorvel/bin/quorvel");
    const std::string refusal = "“" + file.string() + "”不是 Quorvel 写的，开机启动没有改成，这个文件也没有动。请先把它移走再试。";
    // Runs either change through a member pointer and returns the refusal's text, or "changed" if
    // nothing was thrown. An exception of another type leaves the lambda and fails the test.
    auto refused = [&](void (AutostartLoginItem::*change)()) {
        try {
            (item.*change)();
        } catch (const LoginItemRefusal& error) {
            return std::string(error.what());
        }
        return std::string("changed");
    };

    // The name matches, but Exec is unquoted and has an argument, and the last two keys are
    // missing: a matching Name does not make an entry the program's own.
    const std::string users = "[Desktop Entry]\nType=Application\nName=Quorvel\nExec=/usr/bin/quorvel --quiet\n";
    std::ofstream(file) << users;
    EXPECT_EQ(refused(&AutostartLoginItem::registerItem), refusal);
    EXPECT_EQ(refused(&AutostartLoginItem::unregisterItem), refusal);
    EXPECT_EQ(readBack(file), users);

    std::filesystem::remove(file);
    // The link's target holds exactly what entry() gives, so the content alone would pass; the
    // refusal comes from the link standing in the entry's place.
    std::ofstream(scratch.path() / "other.desktop") << AutostartLoginItem::entry("/opt/Quorvel/bin/quorvel");
    std::filesystem::create_symlink(scratch.path() / "other.desktop", file);
    EXPECT_EQ(refused(&AutostartLoginItem::registerItem), refusal);
    EXPECT_EQ(refused(&AutostartLoginItem::unregisterItem), refusal);
    EXPECT_TRUE(std::filesystem::is_symlink(file));

    std::filesystem::remove(file);
    // Another program path and an added Hidden line still count as the program's own entry.
    // Registering replaces the whole file, so the Hidden line goes too.
    std::ofstream(file) << AutostartLoginItem::entry("/Applications/Quorvel.app/quorvel") << "Hidden=true\n";
    item.registerItem();
    EXPECT_EQ(readBack(file), AutostartLoginItem::entry("/opt/Quorvel/bin/quorvel"));
    item.unregisterItem();
    EXPECT_FALSE(std::filesystem::exists(file));
}
