#pragma once

#include <memory>

#include "App/AppPlatform.h"

namespace velloran {

// The note service over the files it opens itself. Throws when the state database does not open.
std::shared_ptr<NoteService> makeLiveNoteService(const ServiceLaunch& launch);

}  // namespace velloran
