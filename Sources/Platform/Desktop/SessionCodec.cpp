#include "Platform/Desktop/SessionCodec.h"

#include <cmath>
#include <limits>

#include "Platform/Base64.h"
#include "Platform/CompactJSON.h"
#include "Platform/Overloaded.h"

namespace velloran::SessionCodec {

namespace {

using Json = nlohmann::json;

// Whole numbers within this bound are written without a fraction; every one of them is exact.
constexpr double exactIntegers = 0x1p53;

Json encodeNumber(double number) {
    if (std::isnan(number)) return "nan";
    if (std::isinf(number)) return number > 0 ? "inf" : "-inf";
    if (std::trunc(number) == number && std::fabs(number) <= exactIntegers) return static_cast<int64_t>(number);
    return number;
}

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

Json numbers(std::initializer_list<double> values) {
    Json out = Json::array();
    for (double value : values) out.push_back(encodeNumber(value));
    return out;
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

Json encodeRange(const UTF16Range& range) { return Json::array({range.location, range.length}); }

UTF16Range decodeRange(const Json& json) {
    if (!json.is_array() || json.size() != 2) throw Malformed("a range needs [location, length]");
    return {integerOf(json[0], "a range's location"), integerOf(json[1], "a range's length")};
}

Json encodeDict(const SessionDict& dict) {
    Json out = Json::object();
    for (const auto& [key, value] : dict) out[key] = encodeValue(value);
    return out;
}

SessionDict decodeDict(const Json& json) {
    if (!json.is_object()) throw Malformed("a dictionary needs an object");
    SessionDict out;
    for (const auto& [key, value] : json.items()) out.emplace(key, decodeValue(value));
    return out;
}

const Json& member(const Json& object, const char* name) {
    auto found = object.find(name);
    if (found == object.end()) throw Malformed(std::string("missing \"") + name + "\"");
    return *found;
}

std::string textOf(const Json& json, const char* what) {
    if (!json.is_string()) throw Malformed(std::string(what) + " is not a string");
    return json.get<std::string>();
}

Json encodeAttributed(const SessionAttributedText& text) {
    Json runs = Json::array();
    for (const auto& run : text.runs)
        runs.push_back(Json{{"range", encodeRange(run.range)}, {"attributes", encodeDict(run.attributes)}});
    return Json{{"text", text.text}, {"runs", runs}};
}

SessionAttributedText decodeAttributed(const Json& json) {
    if (!json.is_object()) throw Malformed("an attributed text needs an object");
    SessionAttributedText out{textOf(member(json, "text"), "an attributed text"), {}};
    const Json& runs = member(json, "runs");
    if (!runs.is_array()) throw Malformed("an attributed text's runs need an array");
    for (const auto& run : runs) {
        if (!run.is_object()) throw Malformed("a run needs an object");
        out.runs.push_back({decodeRange(member(run, "range")), decodeDict(member(run, "attributes"))});
    }
    return out;
}

Json tagged(const char* kind, Json content) { return Json{{kind, std::move(content)}}; }

SessionValue decodeTagged(const std::string& kind, const Json& content) {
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
        for (const auto& item : content) out.push_back(decodeValue(item));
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

uint64_t callID(const Json& json) {
    if (!json.is_number_unsigned()) throw Malformed("a message id must be a whole number from 0");
    return json.get<uint64_t>();
}

}  // namespace

Json encodeValue(const SessionValue& value) {
    return std::visit(
        overloaded{
            [](std::monostate) { return Json(); },
            [](const std::string& text) { return Json(text); },
            [](double number) {
                Json encoded = encodeNumber(number);
                return encoded.is_string() ? tagged("number", encoded) : encoded;
            },
            [](bool flag) { return Json(flag); },
            [](const UTF16Range& range) { return tagged("range", encodeRange(range)); },
            [](const SessionRect& rect) {
                return tagged("rect", numbers({rect.x, rect.y, rect.width, rect.height}));
            },
            [](const SessionPoint& point) { return tagged("point", numbers({point.x, point.y})); },
            [](const SessionSize& size) { return tagged("size", numbers({size.width, size.height})); },
            [](const AXElement& element) { return tagged("element", Json{{"pid", element.pid}, {"id", element.id}}); },
            [](const SessionArray& array) {
                Json items = Json::array();
                for (const auto& item : array) items.push_back(encodeValue(item));
                return tagged("array", std::move(items));
            },
            [](const SessionDict& dict) { return tagged("dict", encodeDict(dict)); },
            [](const SessionAttributedText& text) { return tagged("attributed", encodeAttributed(text)); },
            [](const SessionData& data) { return tagged("data", Base64::encode(data.bytes)); },
        },
        value.storage());
}

SessionValue decodeValue(const Json& json) {
    if (json.is_null()) return {};
    if (json.is_string()) return json.get<std::string>();
    if (json.is_boolean()) return json.get<bool>();
    if (json.is_number()) return json.get<double>();
    if (json.is_object() && json.size() == 1) return decodeTagged(json.begin().key(), json.begin().value());
    throw Malformed("not a value: " + json.dump());
}

std::string encode(const SessionMessage& message) {
    Json json = std::visit(
        overloaded{
            [](const SessionHello& hello) {
                return Json{{"hello",
                             {{"protocol", hello.protocol},
                              {"role", toString(hello.role)},
                              {"bundleID", hello.bundleID},
                              {"pid", hello.pid}}}};
            },
            [](const SessionCall& call) {
                return Json{{"id", call.id}, {"call", toString(call.method)}, {"arguments", encodeDict(call.arguments)}};
            },
            [](const SessionReply& reply) {
                if (reply.result.ok()) return Json{{"id", reply.id}, {"value", encodeValue(reply.result.value())}};
                return Json{{"id", reply.id}, {"error", static_cast<int32_t>(reply.result.error())}};
            },
            [](const SessionEvent& event) {
                return Json{{"event", event.name}, {"arguments", encodeDict(event.arguments)}};
            },
        },
        message);
    return compactJSON(json);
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
