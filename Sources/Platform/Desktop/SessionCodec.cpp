/*
 * Turns session messages into single lines of JSON and back. Encoding appends straight to the
 * output string through LineWriter; decoding parses the line into nodes and tells the kind of
 * message by which members are present. Null, text, booleans and finite numbers are written as
 * bare JSON, and other values as an object whose single member names the kind, such as
 * {"range":[3,5]}. The writer and the decoder must agree on these tags, so a new kind of value
 * needs a branch in both. Input of the wrong shape throws Malformed, and for a call with a
 * readable id the exception carries that id.
 */
#include "Platform/Desktop/SessionCodec.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <concepts>
#include <iterator>
#include <limits>
#include <utility>

#include "Platform/Base64.h"
#include "Platform/CompactJSON.h"
#include "Platform/Desktop/SessionJSON.h"
#include "Platform/Overloaded.h"
#include "Platform/Unicode.h"

namespace velloran::SessionCodec {

namespace {

using SessionJSON::Node;

// Whole numbers within this bound are written without a fraction; every one of them is exact.
constexpr double exactIntegers = 0x1p53;

// Declared ahead because values nest: arrays and dictionaries decode their members through it, and
// it reaches them through decodeTagged.
SessionValue decodeValue(const Node& json);

// JSON has no numbers for NaN and the infinities, so these travel as three fixed strings; other
// strings are refused.
double decodeNumber(const Node& json) {
    if (json.isNumber()) return json.number();
    if (json.isString()) {
        auto text = json.string();
        if (text == "nan") return std::numeric_limits<double>::quiet_NaN();
        if (text == "inf") return std::numeric_limits<double>::infinity();
        if (text == "-inf") return -std::numeric_limits<double>::infinity();
    }
    throw Malformed("not a number: " + std::string(json.json()));
}

// The numbers of a fixed-size array member.
std::vector<double> numbersOf(const Node& json, size_t count, const char* kind) {
    auto items = json.isArray() ? json.items() : std::vector<Node>();
    // The count is checked here because callers index the result directly: a rect with three
    // numbers throws instead of being read past its end.
    if (!json.isArray() || items.size() != count) throw Malformed(std::string("a ") + kind + " needs " + std::to_string(count) + " numbers");
    std::vector<double> out;
    for (const auto& item : items) out.push_back(decodeNumber(item));
    return out;
}

int64_t integerOf(const Node& json, const char* what) {
    if (!json.isInteger()) throw Malformed(std::string(what) + " is not a whole number");
    return json.integer();
}

// Both parts must be whole numbers, unlike those of a rect or a point, so [1.5,2] throws.
UTF16Range decodeRange(const Node& json) {
    auto items = json.isArray() ? json.items() : std::vector<Node>();
    if (!json.isArray() || items.size() != 2) throw Malformed("a range needs [location, length]");
    return {UTF16Offset(integerOf(items[0], "a range's location")), UTF16Offset(integerOf(items[1], "a range's length"))};
}

SessionDict decodeDict(const Node& json) {
    if (!json.isObject()) throw Malformed("a dictionary needs an object");
    SessionDict out;
    for (auto& [key, value] : json.members()) out.emplace(std::move(key), decodeValue(value));
    return out;
}

// Turns an absent member into an exception that names it, so that callers go on with a node in
// hand.
Node required(const std::optional<Node>& found, const char* name) {
    if (!found) throw Malformed(std::string("missing \"") + name + "\"");
    return *found;
}

Node member(const Node& object, const char* name) { return required(object.find(name), name); }

std::string textOf(const Node& json, const char* what) {
    if (!json.isString()) throw Malformed(std::string(what) + " is not a string");
    return json.string();
}

SessionAttributedText decodeAttributed(const Node& json) {
    if (!json.isObject()) throw Malformed("an attributed text needs an object");
    // Both members are required: a text without any styling still needs "runs", as an empty array.
    SessionAttributedText out{textOf(member(json, "text"), "an attributed text"), {}};
    Node runs = member(json, "runs");
    if (!runs.isArray()) throw Malformed("an attributed text's runs need an array");
    for (const auto& run : runs.items()) {
        if (!run.isObject()) throw Malformed("a run needs an object");
        out.runs.push_back({decodeRange(member(run, "range")), decodeDict(member(run, "attributes"))});
    }
    return out;
}

SessionValue decodeTagged(const std::string& kind, const Node& content) {
    // LineWriter uses this tag only for numbers that are not finite, but a finite one is accepted
    // too: {"number":3} gives 3.
    if (kind == "number") return decodeNumber(content);
    if (kind == "range") return decodeRange(content);
    if (kind == "rect") {
        auto n = numbersOf(content, 4, "rect");
        return SessionRect{n[0], n[1], n[2], n[3]};
    }
    if (kind == "point") {
        auto n = numbersOf(content, 2, "point");
        return SessionPoint{n[0], n[1]};
    }
    if (kind == "size") {
        auto n = numbersOf(content, 2, "size");
        return SessionSize{n[0], n[1]};
    }
    if (kind == "element") {
        if (!content.isObject()) throw Malformed("an element needs {pid, id}");
        int64_t pid = integerOf(member(content, "pid"), "an element's pid");
        // Checked while the pid is still 64 bits wide, because the cast below would otherwise turn
        // a number that is too large into some other pid.
        if (pid < std::numeric_limits<int32_t>::min() || pid > std::numeric_limits<int32_t>::max())
            throw Malformed("an element's pid is out of range");
        return AXElement{static_cast<int32_t>(pid), integerOf(member(content, "id"), "an element's id")};
    }
    if (kind == "array") {
        if (!content.isArray()) throw Malformed("an array needs a JSON array");
        SessionArray out;
        // Each item is a full value of its own, tagged where its kind needs it, so an array inside
        // an array appears as {"array":[{"array":[]}]}.
        for (const auto& item : content.items()) out.push_back(decodeValue(item));
        return out;
    }
    if (kind == "dict") return decodeDict(content);
    if (kind == "attributed") return decodeAttributed(content);
    if (kind == "data") {
        auto bytes = Base64::decode(textOf(content, "data"));
        if (!bytes) throw Malformed("data is not base64");
        return SessionData{std::move(*bytes)};
    }
    throw Malformed("unknown kind of value \"" + kind + "\"");
}

// The bare JSON kinds are tried first, then the tagged object. A bare JSON array ends in the
// exception, since arrays travel under the "array" tag.
SessionValue decodeValue(const Node& json) {
    if (json.isNull()) return {};
    if (json.isString()) return json.string();
    if (json.isBoolean()) return json.boolean();
    if (json.isNumber()) return json.number();
    if (json.isObject()) {
        auto members = json.members();
        // Exactly one member is allowed, and its name is the kind: {"size":[2,3]} is a size, while
        // {} and an object with two members throw. A dictionary has its own tag, so one with the
        // single key "size" is not mistaken for a size.
        if (members.size() == 1) return decodeTagged(members[0].first, members[0].second);
    }
    throw Malformed("not a value: " + std::string(json.json()));
}

// Writes a message straight into its line, as compactJSON would write the same message built as a JSON
// tree (members in key order), without building the tree: a value can carry a whole note.
class LineWriter {
public:
    // Keeps a reference, so the string must outlive the writer; what it already holds stays in
    // front.
    explicit LineWriter(std::string& out) : out_(out) {}

    void raw(std::string_view bytes) { out_ += bytes; }

    template <std::integral Integer>
    void integer(Integer number) {
        // Enough for 64-bit numbers, the longest of which take 20 characters, as
        // -9223372036854775808 does. to_chars writes no terminator, hence the append up to its end
        // pointer.
        char digits[24];
        auto end = std::to_chars(std::begin(digits), std::end(digits), number).ptr;
        out_.append(digits, end);
    }

    void number(double number) {
        // These spellings are the ones decodeNumber reads back, so the two must change together.
        if (std::isnan(number)) return text("nan");
        if (std::isinf(number)) return text(number > 0 ? "inf" : "-inf");
        // 3.0 is written as 3, while 0.5 goes on to compactJSON. The bound is tested before the
        // cast, which therefore stays well within the range of int64_t.
        if (std::trunc(number) == number && std::fabs(number) <= exactIntegers) return integer(static_cast<int64_t>(number));
        out_ += compactJSON(number);
    }

    void numbers(std::initializer_list<double> values) {
        // The separator is the opening bracket the first time and a comma from then on, so 1 and 2
        // give [1,2]. The list must not be empty, as the bracket goes out with the first number;
        // the callers here pass two or four.
        char separator = '[';
        for (double value : values) {
            out_ += std::exchange(separator, ',');
            number(value);
        }
        out_ += ']';
    }

    void text(std::string_view text) {
        // Bytes that are not UTF-8 are rare: the JSON writer replaces them as it always has.
        if (!Unicode::isValidUTF8(text)) {
            out_ += compactJSON(std::string(text));
            return;
        }
        // Room for the quotes and the brackets that close the line, so that a long text is not moved again.
        out_.reserve(out_.size() + text.size() + 16);
        out_ += '"';
        // Copies the stretches between special bytes whole. For a"b the first round appends a and
        // the escaped quote, and the second appends b and stops, because escapedByte returns the
        // text's size when nothing further needs escaping. An empty text stops in the first round.
        for (size_t plain = 0;;) {
            size_t special = SessionJSON::escapedByte(text, plain);
            out_.append(text, plain, special - plain);
            if (special == text.size()) break;
            escape(static_cast<unsigned char>(text[special]));
            plain = special + 1;
        }
        out_ += '"';
    }

    void value(const SessionValue& value) {
        std::visit(overloaded{
                       [&](std::monostate) { raw("null"); },
                       [&](const std::string& text) { this->text(text); },
                       [&](double number) {
                           // Only a number that is not finite gets the tag: a bare "nan" would be
                           // read back as text.
                           bool plain = std::isfinite(number);
                           if (!plain) raw("{\"number\":");
                           this->number(number);
                           if (!plain) raw("}");
                       },
                       [&](bool flag) { raw(flag ? "true" : "false"); },
                       [&](const UTF16Range& range) {
                           raw("{\"range\":");
                           this->range(range);
                           raw("}");
                       },
                       [&](const SessionRect& rect) {
                           raw("{\"rect\":");
                           numbers({rect.x, rect.y, rect.width, rect.height});
                           raw("}");
                       },
                       [&](const SessionPoint& point) {
                           raw("{\"point\":");
                           numbers({point.x, point.y});
                           raw("}");
                       },
                       [&](const SessionSize& size) {
                           raw("{\"size\":");
                           numbers({size.width, size.height});
                           raw("}");
                       },
                       [&](const AXElement& element) {
                           // Written by hand in key order, id before pid, as are runs before text
                           // and attributes before range further down; a member added later has to
                           // keep to it.
                           raw("{\"element\":{\"id\":");
                           integer(element.id);
                           raw(",\"pid\":");
                           integer(element.pid);
                           raw("}}");
                       },
                       [&](const SessionArray& array) {
                           raw("{\"array\":[");
                           for (size_t i = 0; i < array.size(); ++i) {
                               if (i > 0) raw(",");
                               // Recurses into the same method, so the nesting of the value
                               // becomes the nesting of the line.
                               this->value(array[i]);
                           }
                           raw("]}");
                       },
                       [&](const SessionDict& dict) {
                           raw("{\"dict\":");
                           this->dict(dict);
                           raw("}");
                       },
                       [&](const SessionAttributedText& text) {
                           raw("{\"attributed\":{\"runs\":[");
                           for (size_t i = 0; i < text.runs.size(); ++i) {
                               raw(i > 0 ? ",{\"attributes\":" : "{\"attributes\":");
                               dict(text.runs[i].attributes);
                               raw(",\"range\":");
                               range(text.runs[i].range);
                               raw("}");
                           }
                           raw("],\"text\":");
                           this->text(text.text);
                           raw("}}");
                       },
                       [&](const SessionData& data) {
                           raw("{\"data\":");
                           text(Base64::encode(data.bytes));
                           raw("}");
                       },
                   },
                   value.storage());
    }

    void dict(const SessionDict& dict) {
        // Starts as the opening brace and becomes a comma after the first member. The members go
        // out in the order in which the dictionary iterates.
        char separator = '{';
        for (const auto& [key, value] : dict) {
            out_ += std::exchange(separator, ',');
            text(key);
            out_ += ':';
            this->value(value);
        }
        // A separator that is still the brace means that no member was written, so the brace is
        // added here and an empty dictionary comes out as {}.
        if (separator == '{') out_ += '{';
        out_ += '}';
    }


private:
    void range(const UTF16Range& range) {
        raw("[");
        integer(range.location.value());
        raw(",");
        integer(range.length.value());
        raw("]");
    }

    void escape(unsigned char byte) {
        switch (byte) {
            case '"': return raw("\\\"");
            case '\\': return raw("\\\\");
            case '\b': return raw("\\b");
            case '\t': return raw("\\t");
            case '\n': return raw("\\n");
            case '\f': return raw("\\f");
            case '\r': return raw("\\r");
        }
        constexpr char hex[] = "0123456789abcdef";
        raw("\\u00");
        out_ += hex[byte >> 4];
        out_ += hex[byte & 0xF];
    }

    std::string& out_;
};

// Ids are unsigned throughout, so -1 and 1.5 are both refused.
uint64_t callID(const Node& json) {
    if (!json.isUnsigned()) throw Malformed("a message id must be a whole number from 0");
    return json.unsignedInteger();
}

}  // namespace

std::string encode(const SessionMessage& message) {
    std::string line;
    encode(message, line);
    return line;
}

// The caller provides the string and can use the same one for message after message; what it held
// before is cleared. No line feed is added, as the channel expects a line without one.
void encode(const SessionMessage& message, std::string& line) {
    line.clear();
    LineWriter out(line);
    std::visit(overloaded{
                   [&](const SessionHello& hello) {
                       out.raw("{\"hello\":{\"bundleID\":");
                       out.text(hello.bundleID);
                       out.raw(",\"pid\":");
                       out.integer(hello.pid);
                       out.raw(",\"protocol\":");
                       out.integer(hello.protocol);
                       out.raw(",\"role\":");
                       out.text(toString(hello.role));
                       out.raw("}}");
                   },
                   [&](const SessionCall& call) {
                       out.raw("{\"arguments\":");
                       out.dict(call.arguments);
                       out.raw(",\"call\":");
                       out.text(toString(call.method));
                       out.raw(",\"id\":");
                       out.integer(call.id);
                       out.raw("}");
                   },
                   [&](const SessionReply& reply) {
                       // An error reply has "error" and no "value", and a successful one the
                       // reverse, which is how decode tells them apart. Both are written with
                       // "id", in key order.
                       if (!reply.result.ok()) {
                           out.raw("{\"error\":");
                           out.integer(static_cast<int32_t>(reply.result.error()));
                           out.raw(",\"id\":");
                           out.integer(reply.id);
                           out.raw("}");
                           return;
                       }
                       out.raw("{\"id\":");
                       out.integer(reply.id);
                       out.raw(",\"value\":");
                       out.value(reply.result.value());
                       out.raw("}");
                   },
                   [&](const SessionEvent& event) {
                       out.raw("{\"arguments\":");
                       out.dict(event.arguments);
                       out.raw(",\"event\":");
                       out.text(event.name);
                       out.raw("}");
                   },
               },
               message);
}

// The order of the tests matters. A hello and an event carry no id and are settled first; what
// remains must have one, and is a call, an error reply or a value reply, in that order of
// precedence.
SessionMessage decode(std::string_view line) {
    auto json = SessionJSON::parseObject(line);
    if (!json) throw Malformed("not a JSON object");
    // The members looked up by name, so that a long value is passed over once.
    auto members = json->members();
    auto find = [&](std::string_view name) -> std::optional<Node> {
        // The binary search needs the members sorted by name, so it depends on members()
        // delivering them that way. lower_bound gives the first name not below the wanted one,
        // hence the second test for equality.
        auto found = std::lower_bound(members.begin(), members.end(), name, [](const auto& m, std::string_view key) { return m.first < key; });
        if (found == members.end() || found->first != name) return std::nullopt;
        return found->second;
    };
    if (auto hello = find("hello")) {
        if (!hello->isObject()) throw Malformed("a hello needs an object");
        auto role = parseSessionRole(textOf(member(*hello, "role"), "a role"));
        if (!role) throw Malformed("unknown role");
        int64_t pid = integerOf(member(*hello, "pid"), "a pid");
        // Narrower than for an element's pid, which may be negative: here the range starts at 0.
        if (pid < 0 || pid > std::numeric_limits<int32_t>::max()) throw Malformed("a pid is out of range");
        return SessionHello{integerOf(member(*hello, "protocol"), "a protocol version"), *role,
                            textOf(member(*hello, "bundleID"), "a bundle identifier"), static_cast<int32_t>(pid)};
    }
    if (auto name = find("event")) return SessionEvent{textOf(*name, "an event name"), decodeDict(required(find("arguments"), "arguments"))};
    // Read before the method and the arguments, so that the id is already known when one of those
    // turns out to be malformed.
    uint64_t id = callID(required(find("id"), "id"));
    if (auto method = find("call")) {
        try {
            auto known = parseSessionMethod(textOf(*method, "a method"));
            if (!known) throw Malformed("unknown method " + std::string(method->json()));
            return SessionCall{id, *known, decodeDict(required(find("arguments"), "arguments"))};
        } catch (const Malformed& malformed) {
            // Thrown anew with the id added, so that whoever catches it can tell which call was at
            // fault. An unknown method and bad arguments both come this way.
            throw Malformed(malformed.what(), id);
        }
    }
    if (auto error = find("error")) {
        auto known = parseAXError(integerOf(*error, "an error number"));
        // Success is refused as an error number, since the reply would then be a failure that
        // reports success and has no value.
        if (!known || *known == AXError::success) throw Malformed("unknown error number " + std::string(error->json()));
        return SessionReply{id, *known};
    }
    // The value is required even when there is nothing to say: {"id":4,"value":null} is a valid
    // reply, while {"id":4} throws.
    return SessionReply{id, decodeValue(required(find("value"), "value"))};
}

}  // namespace velloran::SessionCodec
