/*
 * Gives each file written here the same replace rule and rights, leaving atomicity to AtomicFile.
 */
#include "PublishKit/PublishFile.h"

#include "Platform/AtomicFile.h"

namespace velloran::PublishFile {

void write(const std::filesystem::path& path, std::string_view bytes) {
    AtomicFile::write(path, bytes, AtomicFile::Existing::replace, static_cast<mode_t>(rights));
}

}  // namespace velloran::PublishFile
