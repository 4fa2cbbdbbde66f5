#pragma once

#include <string>

#include "NoteKitCore/Document/VelloranError.h"

// What a client hears of a write the application's quit stopped, by what became of it, naming its note:
// told that nothing went in, it may write again; told that part may be in, it checks first.
namespace velloran::WriteAtQuit {

inline VelloranError untouched(const std::string& title) {
    return VelloranError::writeFailed("Quorvel 正在退出，没有写入笔记「" + title + "」，它保持原样。");
}
inline VelloranError partly(const std::string& title) {
    return VelloranError::writeFailed("Quorvel 正在退出，写入中途停止：笔记「" + title + "」里可能已写入一部分，请先检查这条笔记。");
}
inline VelloranError notCreated() { return VelloranError::writeFailed("Quorvel 正在退出，没有新建笔记。"); }
inline VelloranError maybeCreated(const std::string& folder) {
    return VelloranError::writeFailed("Quorvel 正在退出，写入中途停止：文件夹「" + folder + "」里可能已新建了这条笔记，请先检查。");
}

}  // namespace velloran::WriteAtQuit
