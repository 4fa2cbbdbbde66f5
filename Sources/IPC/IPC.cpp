/*
 * Words the notice that marks one part of a long note body, and works out from the environment
 * where the socket and themes lie and whether launching is allowed. The notice and its test share
 * one opening text, so a change of wording reaches both together.
 */
#include "IPC/IPC.h"

#include <cstdlib>
#include <string_view>

#include "Platform/HomeFolder.h"

namespace velloran::IPC {

namespace {

const std::string partNoticeStart = "正文超过 " + std::to_string(bodyLimit) + " 字节，分成 ";

}  // namespace

std::string partNotice(std::int64_t part, std::int64_t parts) {
    std::string said = partNoticeStart + std::to_string(parts) + " 部分，这是第 " + std::to_string(part) + " 部分";
    // The last part, or a number past it, names no next part: 3 of 3 ends here, while 2 of 3 tells
    // the reader to ask for part 3.
    if (part >= parts) return said + "，也是最后一部分。";
    return said + "。读下一部分：notes_get 的 id 用这条笔记的 uuid，format 不变，part 用 " + std::to_string(part + 1) + "。";
}

bool isPartNotice(std::string_view notice) { return notice.starts_with(partNoticeStart); }

std::filesystem::path supportDirectory() { return HomeFolder::supportFolder(); }

std::filesystem::path defaultSocketURL() { return supportDirectory() / socketFileName; }

std::filesystem::path themesDirectory() { return supportDirectory() / "themes"; }

std::optional<std::filesystem::path> socketFromEnvironment() {
    const char* value = std::getenv("VELLORAN_SOCKET");
    if (!value || !*value) return std::nullopt;
    return std::filesystem::absolute(value);
}

std::filesystem::path socketURL() { return socketFromEnvironment().value_or(defaultSocketURL()); }

bool launchSwitchedOff() {
    const char* skip = std::getenv("VELLORAN_SKIP_LAUNCH");
    return skip && std::string_view(skip) == "1";
}

bool skipLaunch() { return launchSwitchedOff() || std::getenv("VELLORAN_SOCKET") != nullptr; }

}  // namespace velloran::IPC
