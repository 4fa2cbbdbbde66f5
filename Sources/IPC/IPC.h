#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Constants and paths that the application and the command-line program share on the local socket.
namespace velloran::IPC {

inline constexpr std::string_view socketFileName = "ipc.sock";
inline constexpr std::string_view bundleIdentifier = "com.velloran.Velloran";
inline constexpr std::string_view appVersion = "0.22.2";
inline constexpr std::string_view readOnlyDefaultsKey = "readOnlyMode";
inline constexpr std::string_view liveLabDefaultsKey = "developerLiveTestsEnabled";
inline constexpr std::int64_t bodyLimit = 100000;
inline constexpr std::string_view truncationNotice = "结果已截断。请用 notes_get 分开读取。";
// What a note body too long for one answer says: it is the part `part` of `parts`, and how to read the next.
std::string partNotice(std::int64_t part, std::int64_t parts);
bool isPartNotice(std::string_view notice);
inline constexpr bool isLabBuild = false;
// Search hits: how many when a caller names no number, and the most a caller may ask for.
inline constexpr std::int64_t searchLimitDefault = 20;
inline constexpr std::int64_t searchLimitMax = 100;
// Bytes of one request line the application takes. Notes travel whole in write requests, so this is
// far above the result limit; a Markdown file for a request is read up to it, and no further.
inline constexpr std::size_t requestLineLimit = 8 * 1024 * 1024;

// Worked out again at every call: they follow HOME and the environment.
std::filesystem::path supportDirectory();
std::filesystem::path defaultSocketURL();
// The user's own publishing themes.
std::filesystem::path themesDirectory();
// VELLORAN_SOCKET when set and not empty, made absolute against the working folder (no tilde
// expansion).
std::optional<std::filesystem::path> socketFromEnvironment();
// socketFromEnvironment(), else the default socket.
std::filesystem::path socketURL();
// VELLORAN_SKIP_LAUNCH exactly "1".
bool launchSwitchedOff();
// launchSwitchedOff(), or VELLORAN_SOCKET present at all (an empty value counts).
bool skipLaunch();

}  // namespace velloran::IPC
