#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "Platform/Date.h"

// Member lists that a record of the document model or of publishing and its counterpart on the socket
// both carry. Neither module may see the other, so each list is written here, below both, once: the two
// records declare their members from it and the note service copies one into the other through it. A
// member added to a list reaches both records and the copy.
//
// A list is a macro taking X(type, name), in declaration order.

// Declares one member of a list, value-initialised.
#define VELLORAN_DECLARE_FIELD(type, name) type name{};

// The metadata of a note after its identities (the document's `ref`, the socket's `uuid` and
// `scriptID`): folder path root first, `url` the note's web link when it has one.
#define VELLORAN_NOTE_META_FIELDS(X)            \
    X(std::string, title)                       \
    X(std::vector<std::string>, folderPath)     \
    X(std::string, account)                     \
    X(Date, created)                            \
    X(Date, modified)                           \
    X(bool, isLocked)                           \
    X(bool, isShared)                           \
    X(std::vector<std::string>, tags)           \
    X(std::optional<std::string>, url)

// What a publishing run gives after its list of files (paths in the run's result, plain strings on the
// socket). `html`: the HTML result where the platform makes one. `text`: the text result (the
// article's plain body, the whole thread, the Markdown text). `titles`: the title candidates, a
// one-element list holding the title where the platform has none. `posts`: the posts of an X thread, in
// order. `notices`: non-fatal problems of the run, in the order they arose.
#define VELLORAN_PUBLISH_OUTPUT_FIELDS(X)       \
    X(std::string, html)                        \
    X(std::string, text)                        \
    X(std::string, title)                       \
    X(std::vector<std::string>, titles)         \
    X(std::string, body)                        \
    X(std::vector<std::string>, tags)           \
    X(std::vector<std::string>, posts)          \
    X(std::vector<std::string>, notices)

namespace velloran::SharedFields {

#define VELLORAN_COPY_FIELD(type, name)                                    \
    static_assert(std::is_same_v<decltype(from.name), decltype(to.name)>); \
    to.name = from.name;

// Copies the members of a list from one record that declares them to another.
template <typename From, typename To>
void copyNoteMeta(const From& from, To& to) {
    VELLORAN_NOTE_META_FIELDS(VELLORAN_COPY_FIELD)
}

template <typename From, typename To>
void copyPublishOutput(const From& from, To& to) {
    VELLORAN_PUBLISH_OUTPUT_FIELDS(VELLORAN_COPY_FIELD)
}

#undef VELLORAN_COPY_FIELD

}  // namespace velloran::SharedFields
