#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "Platform/Date.h"

// The one pair of JSON settings of the socket protocol: compact output, members in ascending key
// order at every level, "/" unescaped, dates as ISO 8601 in UTC with milliseconds. Reading is strict
// about types: a missing member and null mean absent, anything of the wrong type fails the message.
namespace velloran {

// A message that does not decode; what() names the first member that failed ("id", "date", ...).
struct IPCDecodingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

namespace IPCJSON {

using JSON = nlohmann::json;

// Throws nlohmann::json::type_error when a string is not valid UTF-8.
std::string encode(const JSON& value);
// Indented, one member per line, for people.
std::string encodePretty(const JSON& value);
// Deepest nesting of arrays and objects a message may have. The deepest record is the folder tree,
// two levels per folder, and its readers recurse once per folder: 512 levels let a tree 250 folders
// deep through, far past any real library, and keep a hostile answer from exhausting the stack.
inline constexpr int maxDepth = 512;

// Throws IPCDecodingError when the bytes are not one JSON value, or nest deeper than maxDepth.
JSON parse(std::string_view bytes);

// "2025-03-01T08:05:09.123Z": always three fractional digits.
std::string dateString(Date date);
// With or without fractional seconds; anything else fails with the description "date".
Date date(const JSON& value);

std::int64_t integer(const JSON& value);

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

using StringMap = std::map<std::string, std::string>;

// One member of a record and its key. An optional member is left out when absent and may be missing or
// null when read; any other member is always written and must be there.
template <typename Record, typename Value>
struct Field {
    const char* key;
    Value Record::*member;
};

// A record whose JSON form is its list of fields: `constexpr auto jsonFields(const T*)`, found by
// argument lookup, returns a tuple of Field in declaration order. Written and read from that one list,
// the two directions cannot drift apart.
template <typename T>
concept FieldRecord = requires(const T* record) { jsonFields(record); };

template <FieldRecord T>
JSON writeFields(const T& record);
template <FieldRecord T>
T readFields(const JSON& object);

// Any other record provides `JSON toJSON(const T&)` and `T fromJSON(const JSON&, T*)`, found by
// argument lookup.
template <typename T>
JSON write(const T& value) {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                  std::is_same_v<T, std::int64_t> || std::is_same_v<T, StringMap>) {
        return JSON(value);
    } else if constexpr (std::is_same_v<T, Date>) {
        return dateString(value);
    } else if constexpr (IsVector<T>::value) {
        JSON array = JSON::array();
        for (const auto& element : value) array.push_back(write(element));
        return array;
    } else if constexpr (FieldRecord<T>) {
        return writeFields(value);
    } else {
        return toJSON(value);
    }
}

template <typename T>
T read(const JSON& value, std::string_view context) {
    if constexpr (std::is_same_v<T, std::string>) {
        if (!value.is_string()) throw IPCDecodingError(std::string(context));
        return value.get<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!value.is_boolean()) throw IPCDecodingError(std::string(context));
        return value.get<bool>();
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        try {
            return integer(value);
        } catch (const IPCDecodingError&) {
            throw IPCDecodingError(std::string(context));
        }
    } else if constexpr (std::is_same_v<T, Date>) {
        return date(value);
    } else if constexpr (std::is_same_v<T, StringMap>) {
        if (!value.is_object()) throw IPCDecodingError(std::string(context));
        StringMap map;
        for (const auto& [key, element] : value.items()) map[key] = read<std::string>(element, context);
        return map;
    } else if constexpr (IsVector<T>::value) {
        if (!value.is_array()) throw IPCDecodingError(std::string(context));
        T list;
        for (const auto& element : value) list.push_back(read<typename T::value_type>(element, context));
        return list;
    } else {
        if (!value.is_object()) throw IPCDecodingError(std::string(context));
        if constexpr (FieldRecord<T>)
            return readFields<T>(value);
        else
            return fromJSON(value, static_cast<T*>(nullptr));
    }
}

// Writes one JSON object: absent optionals are left out, present values always written.
class ObjectWriter {
public:
    template <typename T>
    ObjectWriter& set(const char* key, const T& value) {
        object_[key] = write(value);
        return *this;
    }
    template <typename T>
    ObjectWriter& set(const char* key, const std::optional<T>& value) {
        if (value) object_[key] = write(*value);
        return *this;
    }
    JSON done() { return std::move(object_); }

private:
    JSON object_ = JSON::object();
};

// Reads members of one JSON object; unknown members are ignored.
class ObjectReader {
public:
    explicit ObjectReader(const JSON& object) : object_(object) {
        if (!object.is_object()) throw IPCDecodingError("expected an object");
    }
    template <typename T>
    T required(const char* key) const {
        auto found = object_.find(key);
        if (found == object_.end() || found->is_null()) throw IPCDecodingError(key);
        return read<T>(*found, key);
    }
    template <typename T>
    std::optional<T> optional(const char* key) const {
        auto found = object_.find(key);
        if (found == object_.end() || found->is_null()) return std::nullopt;
        return read<T>(*found, key);
    }
    template <typename T>
    void into(T& target, const char* key) const {
        target = required<T>(key);
    }
    template <typename T>
    void into(std::optional<T>& target, const char* key) const {
        target = optional<T>(key);
    }

private:
    const JSON& object_;
};

template <FieldRecord T>
JSON writeFields(const T& record) {
    ObjectWriter writer;
    std::apply([&](const auto&... field) { (writer.set(field.key, record.*field.member), ...); },
               jsonFields(&record));
    return writer.done();
}

// Members are read in declaration order, so a failure names the first bad one.
template <FieldRecord T>
T readFields(const JSON& object) {
    ObjectReader reader(object);
    T record;
    std::apply([&](const auto&... field) { (reader.into(record.*field.member, field.key), ...); },
               jsonFields(static_cast<const T*>(nullptr)));
    return record;
}

template <typename T>
std::string encodeRecord(const T& record) {
    return encode(write(record));
}

template <typename T>
T decodeRecord(std::string_view bytes) {
    return read<T>(parse(bytes), "top level");
}

}  // namespace IPCJSON

}  // namespace velloran
