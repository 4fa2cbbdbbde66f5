#pragma once

#include "NoteKitCore/Update/UpdateNotice.h"

namespace velloran {

// One plain GET of the manifest over a session that keeps no cookies, cache or credentials, given up
// after 10 s; an answer outside 200 to 299 throws UpdateNoticeError::invalidResponse.
class EphemeralUpdateManifestLoader : public UpdateManifestLoading {
public:
    static constexpr double timeout = 10;

    std::string load(const std::string& url) const override;
};

}  // namespace velloran
