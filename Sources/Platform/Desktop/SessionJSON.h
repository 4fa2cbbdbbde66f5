#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The JSON of one session line, read where it stands: the line is checked whole once, accepting exactly
// what the strict JSON reader of nlohmann accepts (a leading byte order mark, and anything after a NUL
// that follows the object, included), and its values are then read without building a tree. A note's
// text is copied once, into the string that is handed on.
namespace velloran::SessionJSON {

// A value within a checked line, which must outlive it.
class Node {
public:
    Node(std::string_view line, size_t at) : line_(line), at_(at) {}

    bool isNull() const { return first() == 'n'; }
    bool isBoolean() const { return first() == 't' || first() == 'f'; }
    bool isString() const { return first() == '"'; }
    bool isNumber() const { return first() == '-' || (first() >= '0' && first() <= '9'); }
    bool isObject() const { return first() == '{'; }
    bool isArray() const { return first() == '['; }

    bool boolean() const { return first() == 't'; }
    // Escapes resolved.
    std::string string() const;

    // A number written without a fraction or an exponent that fits 64 bits, signed or (without a minus)
    // unsigned; any other number is a double.
    bool isInteger() const;
    bool isUnsigned() const;
    // Unsigned numbers above the signed range wrap around, as a cast does.
    int64_t integer() const;
    uint64_t unsignedInteger() const;
    double number() const;

    // An object's members by key, each key once with its last value.
    std::vector<std::pair<std::string, Node>> members() const;
    // The last member of that key.
    std::optional<Node> find(std::string_view key) const;
    std::vector<Node> items() const;

    // The value as the line writes it.
    std::string_view json() const;

private:
    char first() const { return line_[at_]; }

    std::string_view line_;
    size_t at_;
};

// The object a line holds; none when the line is not one JSON object.
std::optional<Node> parseObject(std::string_view line);

// The first byte from `at` that a JSON string must escape (a quote, a backslash, a control character);
// the size when there is none.
size_t escapedByte(std::string_view text, size_t at);

}  // namespace velloran::SessionJSON
