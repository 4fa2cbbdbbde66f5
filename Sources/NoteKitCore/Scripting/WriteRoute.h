#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velloran {

// The socket methods that write Markdown into Notes.
enum class WriteMethod { create, append, upsertSection };

// "create", "append", "upsertSection"
std::string_view toString(WriteMethod method);
std::optional<WriteMethod> parseWriteMethod(std::string_view rawValue);
// From a socket method's wire name: "notes.create", "notes.append", "notes.upsertSection"; exact match.
std::optional<WriteMethod> writeMethodForIPCMethodName(std::string_view name);

// The way a write reached Notes, as marked on the written note: "background" or "native".
enum class WriteChannel { background, native };

std::string_view toString(WriteChannel channel);
std::optional<WriteChannel> parseWriteChannel(std::string_view rawValue);

// The facts one routing decision rests on.
struct WriteInput {
    WriteMethod method = WriteMethod::create;
    bool interactive = false;
    std::string markdown;
    bool nativeWritesEnabled = false;  // the user lets formatted content go through the editor
    bool editorAvailable = false;      // the editor channel can take a write now
    bool targetUnsafe = false;         // the target note has a write-safety reason

    bool operator==(const WriteInput&) const = default;
};

// Which content the background channel renders poorly on other devices.
namespace NativeWritePolicy {

inline constexpr std::string_view backgroundFallbackNotice =
    "已用后台方式写入，标题、清单、引用和图片在 iPhone 上可能显示不正常。";

// Whether a top-level block of the Markdown is a heading, a checklist or a quote; with `skipTitle`, a
// leading level-1 heading (a new note's title) does not count.
bool needsNativeFormats(std::string_view markdown, bool skipTitle);

}  // namespace NativeWritePolicy

// The channel a socket write takes, or its refusal.
namespace WriteRoute {

enum class Plan { native, background, rejectUnsafe };

std::string_view toString(Plan plan);

// Whether the content asks for the editor: every new note, an image, or native formats when the user
// allows them.
bool needsNativeChannel(const WriteInput& input);

Plan plan(const WriteInput& input);

// Whether a background write of this Markdown gets the fallback notice.
bool needsBackgroundFallbackNotice(std::string_view markdown, WriteMethod method);

}  // namespace WriteRoute

}  // namespace velloran
