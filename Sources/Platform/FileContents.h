#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "Platform/FileDescriptor.h"

// Opening a file that a user can reach by its name. Anything may stand at such a name: a FIFO, a
// socket or a device would hold an ordinary open, or its reads, for good, and with it the run and the
// locks it holds; a file of gigabytes would be read whole into memory. Every open here returns at once
// and gives a regular file or nothing, and a whole file is read only up to the bound its reader gives,
// with the reason for that bound next to it.
namespace velloran::FileContents {

// Why a file was not read.
enum class Unread {
    missing,   // nothing there
    notAFile,  // a folder, a FIFO, a socket, a device; or a link where none is followed
    denied,    // no right to read it
    tooLong,   // a name longer than the file system takes
    tooLarge,  // more bytes than its reader takes
    failed,    // it could not be opened or read through
};

// Whether the last part of the path may be a link to the file.
enum class Links { follow, refuse };

// Why a file was refused, with what a message names: for one too large, its size and the bound.
struct Refused {
    Unread unread = Unread::failed;
    uintmax_t size = 0;   // at least this many bytes
    uintmax_t limit = 0;  // the most its reader takes
};

// A regular file opened for reading, or why not.
struct Opened {
    FileDescriptor file;
    uintmax_t size = 0;  // as it was opened
    Refused refused;     // when `file` is not open
};
// Refuses a file of more than `limit` bytes at once.
Opened open(const std::filesystem::path& path, uintmax_t limit, Links links = Links::follow);
// Any size: for a reader that reads a part of it only (a header, the end of a log), which bounds its
// reads itself.
Opened open(const std::filesystem::path& path, Links links = Links::follow);
// The file `name` in an open folder, for a reader of a part of it.
Opened openIn(int folder, const std::string& name, Links links = Links::follow);

// A regular file the program keeps for itself at the name, opened to read and to append to, and made
// (mode 0600) when nothing is there. Whatever else stands at the name, a link included, is refused.
Opened openOwn(const std::filesystem::path& path);

// The bytes of a whole regular file of at most `limit` bytes, or why there are none. A larger file is
// refused at once, before a byte is read.
struct Read {
    std::optional<std::string> bytes;
    Refused refused;  // when there are no bytes
};
Read readFile(const std::filesystem::path& path, uintmax_t limit, Links links = Links::follow);
// The rest of the open file, when it ends within `limit` bytes.
Read readRest(int file, uintmax_t limit);

// The bytes of the whole regular file; absent when there are none, whatever the reason.
std::optional<std::string> read(const std::filesystem::path& path, uintmax_t limit, Links links = Links::follow);

// The sentence that refuses a file by its name for the reason given: "“<path>”不是普通文件…".
std::string refusal(const std::filesystem::path& path, const Refused& refused);
// The same reason as a clause, for a sentence that names the file itself: "不是普通文件（是一个管道）",
// "有 2 GB，超过 1 MB 的上限".
std::string reason(const std::filesystem::path& path, const Refused& refused);
// What stands at the path in place of a regular file, as a message names it ("一个管道", "一个文件夹",
// a link's target when that is no regular file either, else "一个链接"); empty when that is not told.
std::string standsAt(const std::filesystem::path& path);
// Whether something other than a regular file stands at the path (links followed): the reason a reader
// would refuse it, or none when a regular file or nothing is there.
std::optional<Refused> otherKind(const std::filesystem::path& path);
// A number of bytes as a message shows it: "512 字节", "64 KB", "1.5 MB", "2.0 GB".
std::string shownSize(uintmax_t bytes);

}  // namespace velloran::FileContents
