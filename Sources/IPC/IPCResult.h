#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "IPC/IPCJSON.h"
#include "Platform/Date.h"
#include "Platform/SharedFields.h"

namespace velloran {

// One note as it is sent over the socket: its metadata, then how it was rendered and served.
struct IPCNote {
    std::string uuid;
    std::optional<std::string> scriptID;
    VELLORAN_NOTE_META_FIELDS(VELLORAN_DECLARE_FIELD)
    std::optional<std::string> snippet;
    std::optional<std::string> body;
    std::optional<std::string> format;
    std::vector<std::string> lossy;
    bool truncated = false;
    std::optional<std::string> notice;
    std::optional<std::string> channel;  // "native" or "background"

    bool operator==(const IPCNote&) const = default;
};

struct IPCFolder {
    std::string name;
    std::int64_t noteCount = 0;
    std::vector<IPCFolder> children;

    bool operator==(const IPCFolder&) const = default;
};

struct IPCTag {
    std::string name;
    std::int64_t count = 0;

    bool operator==(const IPCTag&) const = default;
};

struct IPCStatus {
    std::string version;
    bool appRunning = false;
    bool databaseReadable = false;
    std::string automation;
    std::int64_t indexCount = 0;
    bool readOnly = false;
    // Only the application's answer to app.checkAutomation carries these four.
    std::optional<bool> accessibilityTrusted;
    std::optional<std::string> inputMonitoring;
    std::optional<bool> editorRunning;
    std::optional<std::string> editorStatus;
    // Why the Notes database cannot be read, and what to do; absent while it can.
    std::optional<std::string> databaseProblem;
    // Why the state database (the search index, skills, providers and conversations) is not in use, and
    // what to do; absent while it is.
    std::optional<std::string> stateProblem;
    // Whether the browsers that draw Xiaohongshu cards are up, so that cards need not wait for one to
    // start; absent in the answers of older versions.
    std::optional<bool> cardBrowserRunning;

    bool operator==(const IPCStatus&) const = default;
};

struct IPCSkill {
    std::string name;
    std::string description;
    std::string model;
    std::string output;
    std::optional<std::string> writeHeading;

    bool operator==(const IPCSkill&) const = default;
};

struct IPCUsage {
    std::string model;
    std::int64_t inputTokens = 0;
    std::int64_t outputTokens = 0;

    bool operator==(const IPCUsage&) const = default;
};

struct IPCPublish {
    std::string platform;  // "wechat", "xhs", "x" or "md"
    std::vector<std::string> files;
    VELLORAN_PUBLISH_OUTPUT_FIELDS(VELLORAN_DECLARE_FIELD)

    bool operator==(const IPCPublish&) const = default;
};

// The one answer record of every socket request; each method fills the parts it has.
struct IPCResult {
    std::optional<std::vector<IPCFolder>> folders;
    std::optional<std::vector<IPCNote>> notes;
    std::optional<IPCNote> note;
    std::optional<std::vector<IPCTag>> tags;
    std::optional<IPCStatus> status;
    std::optional<bool> ok;
    std::optional<bool> truncated;
    std::optional<std::string> notice;
    std::optional<std::vector<IPCSkill>> skills;
    std::optional<std::string> output;
    std::optional<IPCUsage> usage;
    std::optional<IPCPublish> publish;

    bool operator==(const IPCResult&) const = default;

    // Bytes of the compact encoding of this result alone; 0 when it cannot be encoded.
    std::int64_t encodedByteCount() const;
};

// The JSON form of each record: its members and their keys, in declaration order.
constexpr auto jsonFields(const IPCNote*) {
    using N = IPCNote;
    using IPCJSON::Field;
    return std::tuple{Field{"uuid", &N::uuid},
                      Field{"scriptID", &N::scriptID},
                      Field{"title", &N::title},
                      Field{"folderPath", &N::folderPath},
                      Field{"account", &N::account},
                      Field{"created", &N::created},
                      Field{"modified", &N::modified},
                      Field{"isLocked", &N::isLocked},
                      Field{"isShared", &N::isShared},
                      Field{"tags", &N::tags},
                      Field{"url", &N::url},
                      Field{"snippet", &N::snippet},
                      Field{"body", &N::body},
                      Field{"format", &N::format},
                      Field{"lossy", &N::lossy},
                      Field{"truncated", &N::truncated},
                      Field{"notice", &N::notice},
                      Field{"channel", &N::channel}};
}

constexpr auto jsonFields(const IPCFolder*) {
    using IPCJSON::Field;
    return std::tuple{Field{"name", &IPCFolder::name},
                      Field{"noteCount", &IPCFolder::noteCount},
                      Field{"children", &IPCFolder::children}};
}

constexpr auto jsonFields(const IPCTag*) {
    using IPCJSON::Field;
    return std::tuple{Field{"name", &IPCTag::name},
                      Field{"count", &IPCTag::count}};
}

constexpr auto jsonFields(const IPCStatus*) {
    using S = IPCStatus;
    using IPCJSON::Field;
    return std::tuple{Field{"version", &S::version},
                      Field{"appRunning", &S::appRunning},
                      Field{"databaseReadable", &S::databaseReadable},
                      Field{"automation", &S::automation},
                      Field{"indexCount", &S::indexCount},
                      Field{"readOnly", &S::readOnly},
                      Field{"accessibilityTrusted", &S::accessibilityTrusted},
                      Field{"inputMonitoring", &S::inputMonitoring},
                      Field{"editorRunning", &S::editorRunning},
                      Field{"editorStatus", &S::editorStatus},
                      Field{"databaseProblem", &S::databaseProblem},
                      Field{"stateProblem", &S::stateProblem},
                      Field{"cardBrowserRunning", &S::cardBrowserRunning}};
}

constexpr auto jsonFields(const IPCSkill*) {
    using S = IPCSkill;
    using IPCJSON::Field;
    return std::tuple{Field{"name", &S::name},
                      Field{"description", &S::description},
                      Field{"model", &S::model},
                      Field{"output", &S::output},
                      Field{"writeHeading", &S::writeHeading}};
}

constexpr auto jsonFields(const IPCUsage*) {
    using U = IPCUsage;
    using IPCJSON::Field;
    return std::tuple{Field{"model", &U::model},
                      Field{"inputTokens", &U::inputTokens},
                      Field{"outputTokens", &U::outputTokens}};
}

constexpr auto jsonFields(const IPCPublish*) {
    using P = IPCPublish;
    using IPCJSON::Field;
    return std::tuple{Field{"platform", &P::platform},
                      Field{"files", &P::files},
                      Field{"html", &P::html},
                      Field{"text", &P::text},
                      Field{"title", &P::title},
                      Field{"titles", &P::titles},
                      Field{"body", &P::body},
                      Field{"tags", &P::tags},
                      Field{"posts", &P::posts},
                      Field{"notices", &P::notices}};
}

constexpr auto jsonFields(const IPCResult*) {
    using R = IPCResult;
    using IPCJSON::Field;
    return std::tuple{Field{"folders", &R::folders},
                      Field{"notes", &R::notes},
                      Field{"note", &R::note},
                      Field{"tags", &R::tags},
                      Field{"status", &R::status},
                      Field{"ok", &R::ok},
                      Field{"truncated", &R::truncated},
                      Field{"notice", &R::notice},
                      Field{"skills", &R::skills},
                      Field{"output", &R::output},
                      Field{"usage", &R::usage},
                      Field{"publish", &R::publish}};
}

}  // namespace velloran
