#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PublishKit/PublishDoc.h"
#include "PublishKit/PublishOptions.h"
#include "PublishKit/PublishOutput.h"

namespace velloran {

// One post of a thread: what to post, and the piece of the input it was cut from.
struct XPost {
    // With "…" after a hard cut and the numbering suffix when numbered.
    std::string text;
    std::string source;

    bool operator==(const XPost&) const = default;
};

// An X thread: the post body (the plain text with the note's tags), in NFC as X reads it, cut into
// posts within X's weighted length (XWeight), preferring paragraph breaks, then sentence ends, and only
// then a hard cut marked with an ellipsis. Cuts fall between user-perceived characters and never inside a link.
namespace XThread {

inline constexpr int64_t limit = 280;

// Writes "串推.txt": each post on the lines after its number in the thread ("【2/5】"), the posts
// separated by a blank line; the posts themselves are numbered only when the options ask. The hook, when given and not blank, opens the
// thread with its first post. Throws the file system's error when the file cannot be written.
PublishOutput write(const PublishDoc& doc, const PublishOptions& options, const std::filesystem::path& directory,
                    const std::optional<std::string>& hook);

// Posts of at most `limit` weight, numbered " k/n" when asked; the suffix counts towards the limit.
std::vector<XPost> split(std::string_view text, int64_t limit, bool numbered);

// The weighted length X gives the text: what the publish window shows.
int64_t weight(std::string_view text);

// The sources joined: the input with line breaks normalised and in NFC, exactly.
std::string joinedSource(const std::vector<XPost>& posts);

}  // namespace XThread
}  // namespace velloran
