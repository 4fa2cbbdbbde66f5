#include "Platform/LoginItem.h"

#include <cstdlib>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "Platform/AtomicFile.h"
#include "Platform/FileContents.h"
#include "Platform/HomeFolder.h"

namespace velloran {

namespace {

// An entry is a few lines; one of the user's may be longer, and is not this program's anyway.
constexpr uintmax_t largestEntry = 64 * 1024;

// One argument of an Exec key: quoted, with the characters the quoting reserves escaped, then escaped
// again as a string value ("\" doubled), and "%" doubled so that no field code is read into it.
std::string execArgument(const std::string& argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += "\\\\";
        if (c == '%') quoted += '%';
        quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    return quoted + "\"";
}

// The entry's text without its program and without a Hidden key, the one the desktop adds to turn an
// entry off; none when the Exec key is not one this program writes.
std::optional<std::string> withoutProgram(const std::string& text) {
    std::string kept;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("Hidden=")) continue;
        if (line.starts_with("Exec=")) {
            if (line.size() < 7 || line[5] != '"' || line.back() != '"') return std::nullopt;
            line = "Exec=";
        }
        kept += line + "\n";
    }
    return kept;
}

// Refuses a change to `file` unless it is missing or an entry this program wrote, for wherever the
// program was then, perhaps turned off since.
void refuseUnlessOwn(const std::filesystem::path& file) {
    auto read = FileContents::readFile(file, largestEntry, FileContents::Links::refuse);
    if (read.refused.unread == FileContents::Unread::missing) return;
    auto own = read.bytes ? withoutProgram(*read.bytes) : std::nullopt;
    if (!own || own != withoutProgram(AutostartLoginItem::entry({})))
        throw LoginItemRefusal("“" + file.string() + "”不是 Quorvel 写的，开机启动没有改成，这个文件也没有动。请先把它移走再试。");
}

}  // namespace

AutostartLoginItem::AutostartLoginItem(std::filesystem::path program) : program_(std::move(program)) {}

std::filesystem::path AutostartLoginItem::entryFile() {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path folder = configHome && std::filesystem::path(configHome).is_absolute()
                                       ? std::filesystem::path(configHome)
                                       : HomeFolder::path() / ".config";
    return folder / "autostart" / "quorvel.desktop";
}

std::string AutostartLoginItem::entry(const std::filesystem::path& program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quorvel\n"
           "Exec=" + execArgument(program.string()) + "\n"
           "NoDisplay=true\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool AutostartLoginItem::isEnabled() const {
    auto text = FileContents::read(entryFile(), largestEntry);
    return text && text->find("\nHidden=true") == std::string::npos;
}

void AutostartLoginItem::registerItem() {
    if (!program_.is_absolute()) throw std::invalid_argument("the program's location is unknown");
    if (program_.string().find_first_of("\n\r") != std::string::npos)
        throw std::invalid_argument("the program's location cannot be written into an entry");
    auto file = entryFile();
    refuseUnlessOwn(file);
    std::filesystem::create_directories(file.parent_path());
    AtomicFile::write(file, entry(program_), AtomicFile::Existing::replace, 0644);
}

void AutostartLoginItem::unregisterItem() {
    auto file = entryFile();
    refuseUnlessOwn(file);
    std::filesystem::remove(file);
}

std::string AutostartLoginItem::failureMessage() const {
    auto file = entryFile();
    return "开机启动没有改成：自动启动文件 " + file.string() + " 没能写入或删除。请确认 " +
           file.parent_path().string() + " 可以写入后再试。";
}

}  // namespace velloran
