#include "EditorLogic/TextPlace.h"

#include <algorithm>

#include "EditorLogic/TextDiff.h"
#include "Platform/Unicode.h"

namespace velloran::TextPlace {

namespace {

// Through the diff of the two texts: a place within, or at either end of, a stretch both share.
std::optional<UTF16Offset> throughDiff(std::u16string_view before, size_t place, std::u16string_view after) {
    size_t inBefore = 0;
    size_t inAfter = 0;
    for (const auto& span : TextDiff::diff(Unicode::fromUTF16(before), Unicode::fromUTF16(after))) {
        const size_t length = Unicode::utf16Length(span.text);
        switch (span.kind) {
            case DiffSpan::Kind::same:
                if (place >= inBefore && place <= inBefore + length) return UTF16Offset(inAfter + place - inBefore);
                inBefore += length;
                inAfter += length;
                break;
            case DiffSpan::Kind::removed:
                inBefore += length;
                break;
            case DiffSpan::Kind::added:
                inAfter += length;
                break;
        }
        if (inBefore > place) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<UTF16Offset> carried(std::u16string_view before, UTF16Offset at, std::u16string_view after, Gravity gravity) {
    if (at < 0_u16 || at.index() > before.size()) return std::nullopt;
    const size_t place = at.index();
    const size_t shorter = std::min(before.size(), after.size());
    // One change, as keys or a paste make it: the ends the texts share tell it at once.
    size_t prefix = 0;
    while (prefix < shorter && before[prefix] == after[prefix]) ++prefix;
    if (place < prefix || (place == prefix && gravity == Gravity::before)) return at;
    size_t suffix = 0;
    while (suffix < shorter - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) ++suffix;
    const size_t fromEnd = before.size() - place;
    if (fromEnd <= suffix) return UTF16Offset(after.size() - fromEnd);
    if (place == prefix) return at;
    // Changes on both sides of the place.
    return throughDiff(before, place, after);
}

}  // namespace velloran::TextPlace
