#pragma once

#include <exception>
#include <nlohmann/json.hpp>
#include <string>

#include "NoteKitCore/Document/NoteDocument.h"

// The JSON form of the note model, the system's JSON document form of a note. Inlines and blocks are
// flat objects whose "type" names the case. Dates travel as whole-second ISO 8601 in UTC; objects are
// written with sorted keys (nlohmann::json keeps them sorted), absent optionals are left out.
//
// Reading follows the writer exactly: every key the writer always writes is required, optional keys may
// be missing or null, unknown keys are ignored. Use `json.get<T>()` or `T value = json`.
namespace velloran {

// A reading failure of the JSON layer; no partial value is kept.
struct JSONReadError : std::exception {
    enum class Kind { keyNotFound, typeMismatch, valueNotFound, dataCorrupted };

    Kind kind;
    std::string key;  // the key whose value failed
    std::string message;

    JSONReadError(Kind kind, std::string key, std::string message)
        : kind(kind), key(std::move(key)), message(std::move(message)) {}
    const char* what() const noexcept override { return message.c_str(); }
};

void to_json(nlohmann::json& j, const NoteRef& ref);
void to_json(nlohmann::json& j, const NoteMeta& meta);
void to_json(nlohmann::json& j, const Style& style);
void to_json(nlohmann::json& j, ListKind kind);
void to_json(nlohmann::json& j, const Attachment& attachment);
void to_json(nlohmann::json& j, const ListItem& item);
void to_json(nlohmann::json& j, const CheckItem& item);
void to_json(nlohmann::json& j, const NoteDoc& doc);

void from_json(const nlohmann::json& j, NoteRef& ref);
void from_json(const nlohmann::json& j, NoteMeta& meta);
void from_json(const nlohmann::json& j, Style& style);
void from_json(const nlohmann::json& j, ListKind& kind);
void from_json(const nlohmann::json& j, Attachment& attachment);
void from_json(const nlohmann::json& j, ListItem& item);
void from_json(const nlohmann::json& j, CheckItem& item);
void from_json(const nlohmann::json& j, NoteDoc& doc);

}  // namespace velloran

// Inline (a std::variant) and Block (no default value) are written and read through these.
template <>
struct nlohmann::adl_serializer<velloran::Inline> {
    static void to_json(json& j, const velloran::Inline& value);
    static velloran::Inline from_json(const json& j);
};

template <>
struct nlohmann::adl_serializer<velloran::Block> {
    static void to_json(json& j, const velloran::Block& value);
    static velloran::Block from_json(const json& j);
};
