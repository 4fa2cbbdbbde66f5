#include "Platform/Desktop/SessionCodec.h"

#include <charconv>
#include <cmath>
#include <concepts>
#include <iterator>
#include <limits>
#include <utility>

#include "Platform/Base64.h"
#include "Platform/CompactJSON.h"
#include "Platform/Overloaded.h"
#include "Platform/Unicode.h"

namespace velloran::SessionCodec {

namespace {

using Json = nlohmann::json;

// Whole numbers within this bound are written without a fraction; every one of them is exact.
constexpr double exactIntegers = 0x1p53;

double decodeNumber(const Json& json) {
    if (json.is_number()) return json.get<double>();
    if (json.is_string()) {
        const auto& text = json.get_ref<const std::string&>();
        if (text == "nan") return std::numeric_limits<double>::quiet_NaN();
        if (text == "inf") return std::numeric_limits<double>::infinity();
        if (text == "-inf") return -std::numeric_limits<double>::infinity();
    }
    throw Malformed("not a number: " + json.dump());
}

// The numbers of a fixed-size array member.
std::vector<double> numbersOf(const Json& json, size_t count, const char* kind) {
    if (!json.is_array() || json.size() != count) throw Malformed(std::string("a ") + kind + " needs " + std::to_string(count) + " numbers");
    std::vector<double> out;
    for (const auto& item : json) out.push_back(decodeNumber(item));
    return out;
}

int64_t integerOf(const Json& json, const char* what) {
    if (!json.is_number_integer()) throw Malformed(std::string(what) + " is not a whole number");
    return json.get<int64_t>();
}

UTF16Range decodeRange(const Json& json) {
    if (!json.is_array() || json.size() != 2) throw Malformed("a range needs [location, length]");
    return {integerOf(json[0], "a range's location"), integerOf(json[1], "a range's length")};
}

SessionDict decodeDict(Json& json) {
    if (!json.is_object()) throw Malformed("a dictionary needs an object");
    SessionDict out;
    for (auto& [key, value] : json.items()) out.emplace(key, decodeValue(value));
    return out;
}

// The member of an object, itself const or not.
template <typename Object>
Object& member(Object& object, const char* name) {
    auto found = object.find(name);
    if (found == object.end()) throw Malformed(std::string("missing \"") + name + "\"");
    return *found;
}

std::string textOf(const Json& json, const char* what) {
    if (!json.is_string()) throw Malformed(std::string(what) + " is not a string");
    return json.get<std::string>();
}

SessionAttributedText decodeAttributed(Json& json) {
    if (!json.is_object()) throw Malformed("an attributed text needs an object");
    SessionAttributedText out{textOf(member(json, "text"), "an attributed text"), {}};
    Json& runs = member(json, "runs");
    if (!runs.is_array()) throw Malformed("an attributed text's runs need an array");
    for (auto& run : runs) {
        if (!run.is_object()) throw Malformed("a run needs an object");
        out.runs.push_back({decodeRange(member(run, "range")), decodeDict(member(run, "attributes"))});
    }
    return out;
}

SessionValue decodeTagged(const std::string& kind, Json& content) {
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
        if (!content.is_object()) throw Malformed("an element needs {pid, id}");
        int64_t pid = integerOf(member(content, "pid"), "an element's pid");
        if (pid < std::numeric_limits<int32_t>::min() || pid > std::numeric_limits<int32_t>::max())
            throw Malformed("an element's pid is out of range");
        return AXElement{static_cast<int32_t>(pid), integerOf(member(content, "id"), "an element's id")};
    }
    if (kind == "array") {
        if (!content.is_array()) throw Malformed("an array needs a JSON array");
        SessionArray out;
        for (auto& item : content) out.push_back(decodeValue(item));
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

// Writes a message straight into its line, as compactJSON would write the same message built as a JSON
// tree (members in key order), without building the tree: a value can carry a whole note.
class LineWriter {
public:
    void raw(std::string_view bytes) { out_ += bytes; }

    template <std::integral Integer>
    void integer(Integer number) {
        char digits[24];
        auto end = std::to_chars(std::begin(digits), std::end(digits), number).ptr;
        out_.append(digits, end);
    }

    void number(double number) {
        if (std::isnan(number)) return text("nan");
        if (std::isinf(number)) return text(number > 0 ? "inf" : "-inf");
        if (std::trunc(number) == number && std::fabs(number) <= exactIntegers) return integer(static_cast<int64_t>(number));
        out_ += compactJSON(number);
    }

    void numbers(std::initializer_list<double> values) {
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
        size_t plain = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            auto byte = static_cast<unsigned char>(text[i]);
            if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
            out_.append(text, plain, i - plain);
            plain = i + 1;
            escape(byte);
        }
        out_.append(text, plain);
        out_ += '"';
    }

    void value(const SessionValue& value) {
        std::visit(overloaded{
                       [&](std::monostate) { raw("null"); },
                       [&](const std::string& text) { this->text(text); },
                       [&](double number) {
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
        char separator = '{';
        for (const auto& [key, value] : dict) {
            out_ += std::exchange(separator, ',');
            text(key);
            out_ += ':';
            this->value(value);
        }
        if (separator == '{') out_ += '{';
        out_ += '}';
    }

    std::string take() { return std::move(out_); }

private:
    void range(const UTF16Range& range) {
        raw("[");
        integer(range.location);
        raw(",");
        integer(range.length);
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

    std::string out_;
};

uint64_t callID(const Json& json) {
    if (!json.is_number_unsigned()) throw Malformed("a message id must be a whole number from 0");
    return json.get<uint64_t>();
}

}  // namespace

SessionValue decodeValue(Json& json) {
    if (json.is_null()) return {};
    // Moved, not copied: a text can be a whole note.
    if (json.is_string()) return std::move(json.get_ref<std::string&>());
    if (json.is_boolean()) return json.get<bool>();
    if (json.is_number()) return json.get<double>();
    if (json.is_object() && json.size() == 1) return decodeTagged(json.begin().key(), json.begin().value());
    throw Malformed("not a value: " + json.dump());
}

std::string encode(const SessionMessage& message) {
    LineWriter out;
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
    return out.take();
}

SessionMessage decode(std::string_view line) {
    Json json = Json::parse(line, nullptr, false);
    if (json.is_discarded() || !json.is_object()) throw Malformed("not a JSON object");
    if (auto hello = json.find("hello"); hello != json.end()) {
        if (!hello->is_object()) throw Malformed("a hello needs an object");
        auto role = parseSessionRole(textOf(member(*hello, "role"), "a role"));
        if (!role) throw Malformed("unknown role");
        int64_t pid = integerOf(member(*hello, "pid"), "a pid");
        if (pid < 0 || pid > std::numeric_limits<int32_t>::max()) throw Malformed("a pid is out of range");
        return SessionHello{integerOf(member(*hello, "protocol"), "a protocol version"), *role,
                            textOf(member(*hello, "bundleID"), "a bundle identifier"), static_cast<int32_t>(pid)};
    }
    if (auto name = json.find("event"); name != json.end())
        return SessionEvent{textOf(*name, "an event name"), decodeDict(member(json, "arguments"))};
    uint64_t id = callID(member(json, "id"));
    if (auto method = json.find("call"); method != json.end()) {
        try {
            auto known = parseSessionMethod(textOf(*method, "a method"));
            if (!known) throw Malformed("unknown method " + method->dump());
            return SessionCall{id, *known, decodeDict(member(json, "arguments"))};
        } catch (const Malformed& malformed) {
            throw Malformed(malformed.what(), id);
        }
    }
    if (auto error = json.find("error"); error != json.end()) {
        auto known = parseAXError(integerOf(*error, "an error number"));
        if (!known || *known == AXError::success) throw Malformed("unknown error number " + error->dump());
        return SessionReply{id, *known};
    }
    return SessionReply{id, decodeValue(member(json, "value"))};
}

}  // namespace velloran::SessionCodec
