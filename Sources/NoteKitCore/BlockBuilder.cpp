/*
 * Converts between note text and inlines: splitTags cuts tags out of styled text, plain joins
 * inlines into a string again, and noteRef finds the note a link points to. The functions share no
 * state.
 */
#include "NoteKitCore/BlockBuilder.h"

#include "Platform/Unicode.h"

namespace velloran::BlockBuilder {

namespace {

bool isTagCharacter(const std::string& grapheme) {
    return grapheme[0] == '_' || Unicode::isLetterCharacter(grapheme) || Unicode::isNumberCharacter(grapheme);
}

}  // namespace

Inlines splitTags(std::string_view text, Style style) {
    Inlines out;
    if (text.find('#') == std::string_view::npos) {
        if (!text.empty()) out.push_back(TextInline{std::string(text), style});
        return out;
    }
    // Whole graphemes, so a "#" joined with a combining mark is not equal to "#" and starts no
    // tag.
    std::vector<std::string> characters = Unicode::graphemes(text);
    std::string pending;
    size_t i = 0;
    while (i < characters.size()) {
        // "see #x, ok" gives the text "see ", the tag x and the text ", ok"; in "a#b" the "#"
        // follows a letter and stays text. A "#" without a tag character after it stays text too.
        bool startsTag = characters[i] == "#" && (i == 0 || Unicode::isWhitespaceCharacter(characters[i - 1])) &&
                         i + 1 < characters.size() && isTagCharacter(characters[i + 1]);
        if (!startsTag) {
            pending += characters[i++];
            continue;
        }
        std::string name;
        for (++i; i < characters.size() && isTagCharacter(characters[i]); ++i) name += characters[i];
        if (!pending.empty()) out.push_back(TextInline{std::move(pending), style});
        // A moved-from string has an unspecified value, so it is emptied before text gathers
        // again.
        pending.clear();
        out.push_back(TagInline{std::move(name)});
    }
    if (!pending.empty()) out.push_back(TextInline{std::move(pending), style});
    return out;
}

std::optional<NoteRef> noteRef(std::string_view from) {
    for (std::string_view prefix :
         {"notes://showNote?identifier=", "mobilenotes://showNote?identifier=", "applenotes:note/"}) {
        size_t found = from.find(prefix);
        if (found == std::string_view::npos) continue;
        // The prefix may stand anywhere, and everything after it, further query parameters
        // included, becomes the identifier. If only blanks follow, the next prefix is tried.
        std::string identifier = Unicode::trimSpaceAndLines(from.substr(found + prefix.size()));
        if (!identifier.empty()) return NoteRef{std::move(identifier)};
    }
    return std::nullopt;
}

// Styles and link targets are dropped, a tag gets back the "#" that splitTags took off, and other
// inline kinds add nothing.
std::string plain(const Inlines& inlines) {
    std::string out;
    for (const Inline& item : inlines) {
        if (const auto* text = std::get_if<TextInline>(&item)) {
            out += text->text;
        } else if (const auto* link = std::get_if<LinkInline>(&item)) {
            out += link->text;
        } else if (const auto* noteLink = std::get_if<NoteLinkInline>(&item)) {
            out += noteLink->text;
        } else if (const auto* tag = std::get_if<TagInline>(&item)) {
            out += "#" + tag->name;
        }
    }
    return out;
}

}  // namespace velloran::BlockBuilder
