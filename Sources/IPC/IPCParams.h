#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "IPC/IPCJSON.h"
#include "Platform/Date.h"

namespace velloran {

// The one parameter record of every socket request. Every field is optional and has no default of
// its own: the method that reads a field decides what its absence means.
struct IPCParams {
    std::optional<std::string> id;
    std::optional<std::vector<std::string>> ids;
    std::optional<std::string> query;
    std::optional<std::string> folder;
    std::optional<std::string> tag;
    std::optional<Date> since;
    std::optional<Date> until;
    std::optional<std::string> dateField;
    std::optional<std::int64_t> limit;
    std::optional<std::string> format;
    std::optional<std::string> markdown;
    std::optional<std::string> title;
    std::optional<std::string> heading;
    std::optional<Date> expectedModified;
    std::optional<bool> createFolder;
    std::optional<bool> readOnly;
    std::optional<std::string> skill;
    std::optional<std::map<std::string, std::string>> vars;
    std::optional<std::string> rule;
    std::optional<bool> dryRun;
    std::optional<std::string> platform;
    std::optional<std::string> theme;
    std::optional<bool> aiRewrite;
    std::optional<std::string> out;
    std::optional<std::int64_t> choice;
    std::optional<std::string> name;
    std::optional<bool> interactive;
    std::optional<std::string> templateName;  // "template" on the wire
    // The whole path of the folder `markdown` was read in: its pictures named by paths relative to it are
    // found there.
    std::optional<std::string> markdownFolder;
    // Which part of a note body too long for one answer, counted from 1; absent means the first.
    std::optional<std::int64_t> part;

    bool operator==(const IPCParams&) const = default;
};

// The JSON form: every member and its key, in declaration order.
constexpr auto jsonFields(const IPCParams*) {
    using P = IPCParams;
    using IPCJSON::Field;
    return std::tuple{Field{"id", &P::id},
                      Field{"ids", &P::ids},
                      Field{"query", &P::query},
                      Field{"folder", &P::folder},
                      Field{"tag", &P::tag},
                      Field{"since", &P::since},
                      Field{"until", &P::until},
                      Field{"dateField", &P::dateField},
                      Field{"limit", &P::limit},
                      Field{"format", &P::format},
                      Field{"markdown", &P::markdown},
                      Field{"title", &P::title},
                      Field{"heading", &P::heading},
                      Field{"expectedModified", &P::expectedModified},
                      Field{"createFolder", &P::createFolder},
                      Field{"readOnly", &P::readOnly},
                      Field{"skill", &P::skill},
                      Field{"vars", &P::vars},
                      Field{"rule", &P::rule},
                      Field{"dryRun", &P::dryRun},
                      Field{"platform", &P::platform},
                      Field{"theme", &P::theme},
                      Field{"aiRewrite", &P::aiRewrite},
                      Field{"out", &P::out},
                      Field{"choice", &P::choice},
                      Field{"name", &P::name},
                      Field{"interactive", &P::interactive},
                      Field{"template", &P::templateName},
                      Field{"markdownFolder", &P::markdownFolder},
                      Field{"part", &P::part}};
}

}  // namespace velloran
