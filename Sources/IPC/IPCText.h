#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "IPC/IPCMethod.h"
#include "IPC/IPCParams.h"
#include "IPC/IPCResult.h"

// Text layouts of socket answers for the command line: tab-separated fields, every line ended.
namespace velloran::IPCText {

std::string folders(const std::vector<IPCFolder>& folders, int indent);
std::string search(const std::vector<IPCNote>& notes);
std::string noteLine(const std::optional<IPCNote>& note);
std::string skills(const std::vector<IPCSkill>& skills);
// Indented JSON with sorted keys, no final line break; "{}" when the result cannot be encoded.
std::string json(const IPCResult& result);
// Whether the request has Xiaohongshu cards drawn, which needs the card browsers.
bool drawsCards(IPCMethod method, const IPCParams& params);
// The line that tells a user what the command waits for, and for how long at most. For cards, whether
// the card browsers run, when the application said.
std::string waiting(IPCMethod method, const IPCParams& params, double seconds, std::optional<bool> cardBrowserRunning);
// The line that tells a user the command started the application in the background, and how to stop it.
std::string launched(const std::filesystem::path& program, std::optional<int64_t> process);

}  // namespace velloran::IPCText
