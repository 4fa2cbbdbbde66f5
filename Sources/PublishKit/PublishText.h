#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Platform/Date.h"

// Text rules that the publishing writers share.
namespace velloran::PublishText {

// A title made fit to name a file or folder: "/" and ":" become "-", line feeds become blanks, the
// ends are trimmed, and at most 40 characters are kept, fewer when their bytes and the `affixBytes`
// that the caller adds to the name would pass the file system's limit; "未命名" when nothing is left.
std::string safeFileName(std::string_view text, size_t affixBytes = 0);

// The local date as "yyyy-MM-dd", Gregorian, ASCII digits.
std::string day(Date date);

// The last part of a "/"-separated path, trailing slashes ignored ("a/b/" gives "b", "/" gives "/").
std::string lastPathComponent(std::string_view path);
// The text after the last dot of the last path component, empty when it has none.
std::string pathExtension(std::string_view path);

}  // namespace velloran::PublishText
