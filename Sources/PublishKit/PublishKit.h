#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "NoteKitCore/Document/NoteDocument.h"
#include "Platform/Date.h"
#include "PublishKit/CardRenderer.h"
#include "PublishKit/PublishOptions.h"
#include "PublishKit/PublishOutput.h"
#include "PublishKit/PublishPlatform.h"

namespace velloran::PublishKit {

// The folder a run writes into. An override that is not blank names it exactly as given (nothing
// trimmed, expanded or appended) and must be an absolute path: this process's working folder is not
// the caller's, so a relative one throws INVALID_ARGUMENT. Otherwise "Quorvel/<day>-<safe title>" in
// the user's Pictures folder. Nothing is created.
std::filesystem::path outputDirectory(std::string_view title, const std::optional<std::string>& override, Date now);

// Turns a note into the files of one platform in `directory`, created first with its missing parents:
// builds the publishing document and hands it to the platform's writer. `themes` is the user's theme
// folder (WeChat and cards); `hook` opens an X thread; `titles`, `body`, `tags`, `renderCards`,
// `renderer` and `stop` are for the cards alone, which a CardSnapshot of the run's own draws when no
// renderer is given, and which stop before the next card once `stop` is requested. Throws the file
// system's error when the folder cannot be made (before anything is written) and passes a writer's
// error on unchanged.
PublishOutput exportDocument(const NoteDoc& document, PublishPlatform platform, const PublishOptions& options,
                             const std::filesystem::path& directory,
                             const std::optional<std::filesystem::path>& themes,
                             const std::optional<std::string>& hook, const std::vector<std::string>& titles,
                             const std::optional<std::string>& body,
                             const std::optional<std::vector<std::string>>& tags, bool renderCards,
                             CardRenderer* renderer = nullptr, std::stop_token stop = {});

}  // namespace velloran::PublishKit
