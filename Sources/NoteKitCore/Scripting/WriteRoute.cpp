/*
 * Decides which channel a write takes, background or native, or whether it is refused, and
 * converts methods, channels and plans to and from their names. The text is parsed as Markdown and
 * searched for images, headings, checklists and quotes; plan() weighs the result against the
 * editor's availability, the native-writes setting, whether the user is interacting and whether
 * the target is unsafe. Nothing is written here and no state is kept.
 */
#include "NoteKitCore/Scripting/WriteRoute.h"

#include <array>
#include <utility>

#include "NoteKitCore/Document/ImagePlacement.h"
#include "NoteKitCore/Document/MarkdownParser.h"

namespace velloran {

namespace {

struct MethodName {
    WriteMethod method;
    std::string_view rawValue;
    std::string_view ipcName;
};

// One row per method serves the lookups in both directions; a method without a row would turn into
// an empty name.
constexpr std::array<MethodName, 3> methodNames = {{
    {WriteMethod::create, "create", "notes.create"},
    {WriteMethod::append, "append", "notes.append"},
    {WriteMethod::upsertSection, "upsertSection", "notes.upsertSection"},
}};

}  // namespace

std::string_view toString(WriteMethod method) {
    for (const auto& name : methodNames)
        if (name.method == method) return name.rawValue;
    return {};
}

std::optional<WriteMethod> parseWriteMethod(std::string_view rawValue) {
    for (const auto& name : methodNames)
        if (name.rawValue == rawValue) return name.method;
    return std::nullopt;
}

std::optional<WriteMethod> writeMethodForIPCMethodName(std::string_view name) {
    for (const auto& entry : methodNames)
        if (entry.ipcName == name) return entry.method;
    return std::nullopt;
}

std::string_view toString(WriteChannel channel) {
    switch (channel) {
        case WriteChannel::background:
            return "background";
        case WriteChannel::native:
            return "native";
    }
    return {};
}

std::optional<WriteChannel> parseWriteChannel(std::string_view rawValue) {
    if (rawValue == "background") return WriteChannel::background;
    if (rawValue == "native") return WriteChannel::native;
    return std::nullopt;
}

namespace NativeWritePolicy {

bool needsNativeFormats(std::string_view markdown, bool skipTitle) {
    Blocks blocks = MarkdownParser::blocks(markdown);
    auto start = blocks.begin();
    if (skipTitle && start != blocks.end()) {
        // Only a level 1 heading in first place is passed over as the title: "# Trip" followed by
        // plain text gives false, while a second heading after it gives true.
        const auto* heading = start->as<HeadingBlock>();
        if (heading && heading->level == 1) ++start;
    }
    for (auto block = start; block != blocks.end(); ++block)
        if (block->is<HeadingBlock>() || block->is<ChecklistBlock>() || block->is<QuoteBlock>()) return true;
    return false;
}

}  // namespace NativeWritePolicy

namespace WriteRoute {

std::string_view toString(Plan plan) {
    switch (plan) {
        case Plan::native:
            return "native";
        case Plan::background:
            return "background";
        case Plan::rejectUnsafe:
            return "rejectUnsafe";
    }
    return {};
}

bool needsNativeChannel(const WriteInput& input) {
    // Creates and images answer true even when native writes are switched off; the setting only
    // governs the formats tested last. plan() settles creates before it calls this.
    if (input.method == WriteMethod::create) return true;
    if (ImagePlacement::containsImages(input.markdown)) return true;
    if (!input.nativeWritesEnabled) return false;
    return NativeWritePolicy::needsNativeFormats(input.markdown, false);
}

Plan plan(const WriteInput& input) {
    const bool unsafe = input.targetUnsafe;
    const bool editor = input.editorAvailable;

    // For a new note `targetUnsafe` plays no part, so a create is never rejected; without an
    // editor, formatted text goes to the background.
    if (input.method == WriteMethod::create) {
        if (input.interactive) return Plan::background;
        bool formatted = ImagePlacement::containsImages(input.markdown) ||
                         NativeWritePolicy::needsNativeFormats(input.markdown, true);
        return formatted && editor ? Plan::native : Plan::background;
    }

    if (input.interactive) {
        if (!unsafe) return Plan::background;
        return editor ? Plan::native : Plan::rejectUnsafe;
    }
    if (!needsNativeChannel(input)) {
        if (!unsafe) return Plan::background;
        // Plain text can still go native when the target is unsafe, but only with the setting on
        // and an editor at hand.
        return input.nativeWritesEnabled && editor ? Plan::native : Plan::rejectUnsafe;
    }
    // Text that needs the native channel falls back to the background without an editor, provided
    // the target is not unsafe.
    if (editor) return Plan::native;
    return unsafe ? Plan::rejectUnsafe : Plan::background;
}

bool needsBackgroundFallbackNotice(std::string_view markdown, WriteMethod method) {
    if (ImagePlacement::containsImages(markdown)) return true;
    // Looks at the text alone, not the setting: an append with a heading gives true even with
    // native writes off. For a create the title heading does not count.
    return NativeWritePolicy::needsNativeFormats(markdown, method == WriteMethod::create);
}

}  // namespace WriteRoute

}  // namespace velloran
