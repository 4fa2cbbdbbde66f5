#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "IPC/IPCJSON.h"
#include "Platform/Date.h"

namespace velloran {

// One note as it is sent over the socket: its metadata, then how it was rendered and served.
struct IPCNote {
    std::string uuid;
    std::optional<std::string> scriptID;
    std::string title;
    std::vector<std::string> folderPath;
    std::string account;
    Date created;
    Date modified;
    bool isLocked = false;
    bool isShared = false;
    std::vector<std::string> tags;
    std::optional<std::string> url;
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
    std::string html;
    std::string text;
    std::string title;
    std::vector<std::string> titles;
    std::string body;
    std::vector<std::string> tags;
    std::vector<std::string> posts;
    std::vector<std::string> notices;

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

IPCJSON::JSON toJSON(const IPCNote& note);
IPCNote fromJSON(const IPCJSON::JSON& json, IPCNote*);
IPCJSON::JSON toJSON(const IPCFolder& folder);
IPCFolder fromJSON(const IPCJSON::JSON& json, IPCFolder*);
IPCJSON::JSON toJSON(const IPCTag& tag);
IPCTag fromJSON(const IPCJSON::JSON& json, IPCTag*);
IPCJSON::JSON toJSON(const IPCStatus& status);
IPCStatus fromJSON(const IPCJSON::JSON& json, IPCStatus*);
IPCJSON::JSON toJSON(const IPCSkill& skill);
IPCSkill fromJSON(const IPCJSON::JSON& json, IPCSkill*);
IPCJSON::JSON toJSON(const IPCUsage& usage);
IPCUsage fromJSON(const IPCJSON::JSON& json, IPCUsage*);
IPCJSON::JSON toJSON(const IPCPublish& publish);
IPCPublish fromJSON(const IPCJSON::JSON& json, IPCPublish*);
IPCJSON::JSON toJSON(const IPCResult& result);
IPCResult fromJSON(const IPCJSON::JSON& json, IPCResult*);

}  // namespace velloran
