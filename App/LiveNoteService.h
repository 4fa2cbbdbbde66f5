#pragma once

#include <memory>

#include "App/AppPlatform.h"

namespace velloran {

// The note service over the real Notes database, search index, state database and keychain. Throws
// when the state database does not open; a Notes database that does not open leaves the service
// without a library.
std::shared_ptr<NoteService> makeLiveNoteService(const ServiceLaunch& launch);

}  // namespace velloran
