/*
 * Defines equality and hashing for the note model, the text names of list kinds, and the splitting
 * of folder paths. Comparisons go through the `same` overloads and hashes through `combine`, both
 * built on canonical equivalence, so that equal values also hash equally. A change to what an
 * equality operator compares therefore needs a matching look at the hash of that type.
 */
#include "NoteKitCore/Document/NoteDocument.h"

#include <algorithm>

#include "Platform/Unicode.h"

namespace velloran {

namespace {

// Texts compare by canonical equivalence, anything else by value.
template <typename T>
bool same(const T& a, const T& b) {
    // Reached only by types without an overload below; for an exact match the compiler prefers the
    // non-template ones.
    return a == b;
}

bool same(const std::string& a, const std::string& b) { return Unicode::canonicallyEqual(a, b); }

bool same(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    // Two absent texts are equal, but an absent one differs from an empty one.
    return !a || same(*a, *b);
}

bool same(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // The sizes must be compared first, as `std::equal` takes no end for `b` and would read past a
    // shorter one.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) { return same(x, y); });
}

// Mixing in the shifted seed makes the result depend on the order in which fields are added.
void combine(size_t& seed, size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

void combine(size_t& seed, const std::optional<std::string>& value) {
    // Presence is mixed in on its own, which keeps an absent text apart from an empty one.
    combine(seed, value.has_value());
    if (value) combine(seed, Unicode::canonicalHash(*value));
}

}  // namespace

std::vector<std::string> folderPathComponents(std::string_view path) {
    std::vector<std::string> components;
    size_t start = 0;
    // A start equal to the size gives one last empty piece, which is dropped, and then the loop
    // ends. "/Work/ /Plans" splits into "", "Work", " " and "Plans", leaving two names.
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        auto name = Unicode::trimWhiteSpace(path.substr(start, slash - start));
        if (!name.empty()) components.push_back(std::move(name));
        start = slash + 1;
    }
    return components;
}

bool NoteRef::operator==(const NoteRef& other) const {
    return same(uuid, other.uuid) && pk == other.pk && same(scriptID, other.scriptID);
}

bool NoteMeta::operator==(const NoteMeta& o) const {
// Expands to one further comparison per entry of the field list that also declares the members, so
// a field added there is compared without a change here.
#define VELLORAN_SAME_FIELD(type, name) &&same(name, o.name)
    return ref == o.ref VELLORAN_NOTE_META_FIELDS(VELLORAN_SAME_FIELD);
#undef VELLORAN_SAME_FIELD
}

std::string_view toString(ListKind kind) {
    switch (kind) {
        case ListKind::bullet: return "bullet";
        case ListKind::dashed: return "dashed";
        case ListKind::numbered: return "numbered";
    }
    // Reached only by a value outside the enumeration.
    return "bullet";
}

// Must accept the exact spellings that `toString` writes; "Bullet" gives no kind.
std::optional<ListKind> parseListKind(std::string_view text) {
    if (text == "bullet") return ListKind::bullet;
    if (text == "dashed") return ListKind::dashed;
    if (text == "numbered") return ListKind::numbered;
    return std::nullopt;
}

bool Attachment::operator==(const Attachment& o) const {
    return same(identifier, o.identifier) && same(typeUTI, o.typeUTI) && same(filename, o.filename) &&
           same(filePath, o.filePath);
}

bool TextInline::operator==(const TextInline& o) const { return style == o.style && same(text, o.text); }
bool LinkInline::operator==(const LinkInline& o) const { return same(text, o.text) && same(url, o.url); }
bool NoteLinkInline::operator==(const NoteLinkInline& o) const { return same(text, o.text) && target == o.target; }
bool TagInline::operator==(const TagInline& o) const { return same(name, o.name); }
bool CodeBlock::operator==(const CodeBlock& o) const { return same(text, o.text); }
// Defined here because `Block` is still incomplete where the header declares `QuoteBlock`. Nested
// quotes recurse through the comparison of `Block`, which stops early at shared nodes.
bool QuoteBlock::operator==(const QuoteBlock& o) const { return blocks == o.blocks; }

}  // namespace velloran

size_t std::hash<velloran::NoteRef>::operator()(const velloran::NoteRef& ref) const noexcept {
    size_t seed = velloran::Unicode::canonicalHash(ref.uuid);
    velloran::combine(seed, ref.pk.has_value());
    if (ref.pk) velloran::combine(seed, std::hash<int64_t>{}(*ref.pk));
    velloran::combine(seed, ref.scriptID);
    return seed;
}

size_t std::hash<velloran::Style>::operator()(const velloran::Style& s) const noexcept {
    // One bit per flag, so no two styles collide: bold with underline is 1 + 4 = 5.
    return (s.bold ? 1u : 0u) | (s.italic ? 2u : 0u) | (s.underline ? 4u : 0u) | (s.strike ? 8u : 0u);
}

// Covers the same four fields as the equality operator.
size_t std::hash<velloran::Attachment>::operator()(const velloran::Attachment& a) const noexcept {
    size_t seed = velloran::Unicode::canonicalHash(a.identifier);
    velloran::combine(seed, velloran::Unicode::canonicalHash(a.typeUTI));
    velloran::combine(seed, a.filename);
    velloran::combine(seed, a.filePath);
    return seed;
}
