/*
 * Turns a model's reply into a draft: parse() reads the JSON, texts() gathers each list through
 * textOf(), and the checks run on what trimming leaves.
 */
#include "PublishKit/XHSJSON.h"

#include <nlohmann/json.hpp>

#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/Unicode.h"

namespace velloran::XHSJSON {

namespace {

using nlohmann::json;

// A string as it is; another value by its JSON text (2 gives "2"), null by nothing.
std::string textOf(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return {};
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A missing member or one that is not an array gives an empty list, not an error; [" a ", null, 2]
// gives "a" and "2".
std::vector<std::string> texts(const json& object, const char* member) {
    std::vector<std::string> result;
    auto found = object.find(member);
    if (found == object.end() || !found->is_array()) return result;
    for (const auto& element : *found)
        if (auto text = Unicode::trimWhiteSpace(textOf(element)); !text.empty()) result.push_back(std::move(text));
    return result;
}

}  // namespace

XHSDraft parse(std::string_view reply) {
    // With exceptions off, malformed JSON yields a discarded value, which is_object() rejects
    // along with arrays and scalars.
    auto object = json::parse(Unicode::trimWhiteSpace(reply), nullptr, false);
    if (!object.is_object()) throw VelloranError::invalidArgument("小红书文案没有返回 JSON。");
    XHSDraft draft;
    draft.titles = texts(object, "titles");
    // A body of another type is not converted as list elements are; it stays empty and fails the
    // check below.
    if (auto body = object.find("body"); body != object.end() && body->is_string())
        draft.body = Unicode::trimWhiteSpace(body->get<std::string>());
    draft.tags = texts(object, "tags");
    if (draft.titles.empty() || draft.body.empty())
        throw VelloranError::invalidArgument("小红书文案没有返回标题和正文。");
    return draft;
}

}  // namespace velloran::XHSJSON
