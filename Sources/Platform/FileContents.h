#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "Platform/FileDescriptor.h"

// Reading a file that a user can reach by its name. Anything may stand at such a name: a FIFO, a
// socket or a device would hold an ordinary open, or its reads, for good, and with it the run and the
// locks it holds. Every open here returns at once and gives a regular file or nothing.
namespace velloran::FileContents {

// Why a file was not read.
enum class Unread {
    missing,   // nothing there
    notAFile,  // a folder, a FIFO, a socket, a device; or a link where none is followed
    denied,    // no right to read it
    tooLong,   // a name longer than the file system takes
    failed,    // it could not be opened or read through
};

// Whether the last part of the path may be a link to the file.
enum class Links { follow, refuse };

// A regular file opened for reading, or why not.
struct Opened {
    FileDescriptor file;
    Unread unread = Unread::failed;  // when `file` is not open
};
Opened open(const std::filesystem::path& path, Links links = Links::follow);

// The bytes of a whole regular file, or why there are none.
struct Read {
    std::optional<std::string> bytes;
    Unread unread = Unread::failed;  // when there are no bytes
};
Read readFile(const std::filesystem::path& path, Links links = Links::follow);

// The bytes of the whole regular file; absent when there are none, whatever the reason.
std::optional<std::string> read(const std::filesystem::path& path, Links links = Links::follow);

// The sentence that refuses a file by its name for the reason given: "“<path>”不是普通文件…".
std::string refusal(const std::filesystem::path& path, Unread unread);
// What stands at the path in place of a regular file, as a message names it ("一个管道", "一个文件夹",
// a link's target when that is no regular file either, else "一个链接"); empty when that is not told.
std::string standsAt(const std::filesystem::path& path);

}  // namespace velloran::FileContents
