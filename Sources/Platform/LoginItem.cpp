#include "Platform/LoginItem.h"

#include <cstdlib>
#include <stdexcept>

#include "Platform/AtomicFile.h"
#include "Platform/FileContents.h"
#include "Platform/HomeFolder.h"

namespace velloran {

namespace {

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
    auto text = FileContents::read(entryFile());
    return text && text->find("\nHidden=true") == std::string::npos;
}

void AutostartLoginItem::registerItem() {
    if (!program_.is_absolute()) throw std::invalid_argument("the program's location is unknown");
    if (program_.string().find_first_of("\n\r") != std::string::npos)
        throw std::invalid_argument("the program's location cannot be written into an entry");
    auto file = entryFile();
    std::filesystem::create_directories(file.parent_path());
    AtomicFile::write(file, entry(program_), AtomicFile::Existing::replace, 0644);
}

void AutostartLoginItem::unregisterItem() {
    std::filesystem::remove(entryFile());
}

std::string AutostartLoginItem::failureMessage() const {
    auto file = entryFile();
    return "开机启动没有改成：自动启动文件 " + file.string() + " 没能写入或删除。请确认 " +
           file.parent_path().string() + " 可以写入后再试。";
}

}  // namespace velloran
