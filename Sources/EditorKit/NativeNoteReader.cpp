/*
 * Asks Notes for one note's properties in a single Apple Event and unpacks the reply in stages, so
 * a result is returned only once all four values are present.
 */
#include "EditorKit/NativeNoteReader.h"

#include <variant>

#include "NoteKitCore/Document/VelloranError.h"

namespace velloran {

namespace {

VelloranError failedWith(int64_t number) {
    return VelloranError::readFailed("读取笔记原文失败（" + std::to_string(number) + "），请稍后重试。");
}

}  // namespace

NativeOriginal NativeNoteReader::original(AppleEvents& appleEvents, const std::string& scriptID) {
    // Specifiers nest from the inside out: this note, whose empty container stands for Notes
    // itself, becomes the container of the property request. Type codes have four characters,
    // hence the two spaces after ID.
    SessionDict note{{"want", "note"}, {"from", SessionValue()}, {"form", "ID  "}, {"seld", scriptID}};
    SessionDict properties{{"want", "prop"}, {"from", std::move(note)}, {"form", "prop"}, {"seld", "pALL"}};
    AppleEvent event{"core", "getd", {{"----", std::move(properties)}}};
    auto answer = appleEvents.send("com.apple.Notes", event, timeout);
    if (const auto* error = std::get_if<int32_t>(&answer)) throw failedWith(*error);
    const auto& reply = std::get<SessionDict>(answer);
    // A delivered event can still report failure inside its reply; a missing number or 0 goes on
    // to the property checks.
    if (const auto* errn = member(reply, "errn")) {
        auto number = errn->integer();
        if (number && static_cast<int32_t>(*number) != 0) throw failedWith(static_cast<int32_t>(*number));
    }
    const auto* direct = member(reply, "----");
    const auto* record = direct ? direct->as<SessionDict>() : nullptr;
    const auto* title = record ? member(*record, "pnam") : nullptr;
    const auto* html = record ? member(*record, "body") : nullptr;
    const auto* locked = record ? member(*record, "pwpr") : nullptr;
    const auto* shared = record ? member(*record, "shrd") : nullptr;
    // A missing parent leaves the later pointers null, so this one test covers each level. It
    // checks that the flags are present, so false passes.
    if (!title || !title->text() || !html || !html->text() || !locked || !locked->boolean() || !shared || !shared->boolean())
        throw VelloranError::readFailed("没有读到完整的笔记原文，请稍后重试。");
    return {*title->text(), *html->text(), *locked->boolean(), *shared->boolean()};
}

}  // namespace velloran
