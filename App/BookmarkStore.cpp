#include "App/BookmarkStore.h"

#include <stdexcept>

#include "NoteKitCore/Store/StoreReader.h"
#include "Platform/AtomicFile.h"
#include "Platform/PrivateFolder.h"
#include "Platform/SecurityScopedBookmark.h"

namespace velloran::BookmarkStore {

void save(const std::filesystem::path& folder) {
    auto data = SecurityScopedBookmark::data(folder);
    // As a bookmark can only be made of a folder that exists.
    if (!SecurityScopedBookmark::resolve(data)) throw std::runtime_error("not a folder");
    auto file = StoreReader::bookmarkURLs().front();
    PrivateFolder::make(file.parent_path());
    AtomicFile::write(file, data);
}

}  // namespace velloran::BookmarkStore
