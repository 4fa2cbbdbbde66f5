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

// The folder a run of the note `note` (its identifier) writes into: outputDirectory's, unless that one
// holds the files of another note of the same title, published the same day; then the first of
// "<folder>-2", "<folder>-3", … that is free or the note's own. A folder the caller names is used as it
// is, and a folder whose record names no note (written before records named one) is taken as the
// note's own. Nothing is created.
std::filesystem::path noteDirectory(std::string_view title, const std::optional<std::string>& override, Date now,
                                    std::string_view note);

// What one run of exportDocument is asked for, besides the note and its platform.
struct ExportRequest {
    PublishOptions options;
    // Where the files go.
    std::filesystem::path directory;
    // The note the files are of (its identifier), which the folder's record keeps for noteDirectory.
    std::optional<std::string> note;
    // The user's theme folder (WeChat and cards).
    std::optional<std::filesystem::path> themes;
    // Opens an X thread.
    std::optional<std::string> hook;
    // The rest is for the cards alone: a model's rewrite of the post (see XHSCards::write), whether the
    // cards are drawn, by `renderer` or else a CardSnapshot of the run's own, and the stop that ends
    // the run before its next card (shutting down: the cards drawn are kept where there are none yet).
    std::vector<std::string> titles;
    std::optional<std::string> body;
    std::optional<std::vector<std::string>> tags;
    bool renderCards = false;
    CardRenderer* renderer = nullptr;
    std::stop_token stop;
    // Nobody waits for the run any more: it ends before its next card, or before it moves its files,
    // and leaves nothing.
    std::stop_token cancel;
};

// Turns a note into the files of one platform in the request's folder, created first with its missing
// parents: builds the publishing document and hands it to the platform's writer. Throws the file
// system's error when the folder cannot be made (before anything is written), WRITE_FAILED for a
// cancelled run, and passes a writer's error on unchanged.
PublishOutput exportDocument(const NoteDoc& document, PublishPlatform platform, const ExportRequest& request);

}  // namespace velloran::PublishKit
