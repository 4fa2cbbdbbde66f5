#pragma once

#include <string_view>

// Emoji sequences that X's servers take as one emoji but twitter-text 3.1.0, the public library that
// counts posts as X does, does not know: it weighs each of them by its parts (the emoji it knows inside
// the sequence, the joiners and selectors between them), 4 to 11 where X's servers count 2. A post must
// be valid by both counts, so these weigh what the library gives them.
namespace velloran::XNewerEmoji {

// Whether the sequence, in UTF-16 and NFC, is one of them.
bool contains(std::u16string_view sequence);

}  // namespace velloran::XNewerEmoji
