// hands.*, observe.*: a control client acting as the user, and looking at what the user sees.
#include <cmath>

#include "NotesSim/BodyEncoder.h"
#include "NotesSim/Editor/NotesApp.h"
#include "NotesSim/Session/SessionCalls.h"
#include "NotesSim/Session/SessionCore.h"
#include "Platform/Desktop/EventPosting.h"
#include "Platform/Desktop/USKeyboard.h"
#include "Platform/Unicode.h"

namespace velloran::SessionCalls {

namespace {

AXResult<SessionValue> none() { return SessionValue(); }

std::vector<std::string> texts(const SessionValue& value) {
    const auto* array = value.as<SessionArray>();
    if (!array) throw CallRefused{AXError::illegalArgument};
    std::vector<std::string> out;
    for (const auto& item : *array) {
        if (!item.text()) throw CallRefused{AXError::illegalArgument};
        out.push_back(*item.text());
    }
    return out;
}

AXResult<SessionValue> setPermissions(SessionCore& core, const SessionArguments& arguments, bool granted) {
    for (const auto& name : texts(arguments.value("permissions")))
        if (!core.grants().set(name, granted)) throw CallRefused{AXError::illegalArgument};
    return none();
}

// The key the user pressed for an input method's step: the letter the marked text ends with, Delete for
// marked text emptied, the space bar for a conversion chosen and for a commit.
SessionKey inputMethodKey(Composition composition) {
    uint16_t keyCode = USKeyboard::space;
    uint64_t flags = 0;
    if (!composition.commit && composition.text.empty()) {
        keyCode = USKeyboard::deleteBackward;
    } else if (!composition.commit) {
        if (auto key = USKeyboard::keyFor(composition.text.back())) {
            keyCode = key->keyCode;
            flags = key->shift ? EventFlags::shift : 0;
        }
    }
    return {.keyCode = keyCode, .flags = flags, .composition = std::move(composition)};
}

}  // namespace

void addHands(CallTable& table) {
    table.add(SessionMethod::handsType, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        // Each character is a key-down that passes the taps on its way to the key window, as typing is.
        auto text = Unicode::toUTF16(arguments.text("text"));
        for (size_t at = 0; at < text.size();) {
            size_t next = Unicode::nextCharacterBoundary(text, at);
            std::u16string typed = text.substr(at, next - at);
            auto key = typed.size() == 1 ? USKeyboard::keyFor(typed.front()) : std::nullopt;
            if (key)
                core.keyboard().press({.keyCode = key->keyCode, .flags = key->shift ? EventFlags::shift : 0});
            else
                core.keyboard().press({.characters = std::move(typed)});
            at = next;
        }
        return none();
    });
    table.add(SessionMethod::handsKey, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        int64_t keyCode = arguments.integer("keyCode");
        int64_t flags = arguments.has("flags") ? arguments.integer("flags") : 0;
        if (keyCode < 0 || keyCode > 0xFFFF || flags < 0) throw CallRefused{AXError::illegalArgument};
        // The key passes the taps on its way to the key window.
        core.keyboard().press({static_cast<uint16_t>(keyCode), static_cast<uint64_t>(flags)});
        return none();
    });
    table.add(SessionMethod::handsSelect, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        if (!core.notes().select(arguments.range("range"))) throw CallRefused{AXError::illegalArgument};
        return none();
    });
    table.add(SessionMethod::handsClick, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        // A press in Notes' window at a point of the screen; "extend": the pressed button dragged there.
        const auto* point = arguments.value("point").as<SessionPoint>();
        if (!point) throw CallRefused{AXError::illegalArgument};
        core.notes().click(*point, arguments.has("extend") && arguments.boolean("extend"));
        return none();
    });
    table.add(SessionMethod::handsScroll, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        // The wheel at a point of the screen, "delta" points down.
        const auto* point = arguments.value("point").as<SessionPoint>();
        auto delta = arguments.value("delta").number();
        if (!point || !delta || !std::isfinite(*delta)) throw CallRefused{AXError::illegalArgument};
        core.notes().scroll(*point, *delta);
        return none();
    });
    table.add(SessionMethod::handsMenu, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        if (!core.notes().pressMenu(texts(arguments.value("path")))) throw CallRefused{AXError::cannotComplete};
        return none();
    });
    table.add(SessionMethod::handsCompose, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        auto text = Unicode::toUTF16(arguments.text("text"));
        int64_t caret = arguments.has("caret") ? arguments.integer("caret") : static_cast<int64_t>(text.size());
        core.keyboard().press(inputMethodKey({std::move(text), caret, false}));
        return none();
    });
    table.add(SessionMethod::handsCommit, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        core.keyboard().press(inputMethodKey({Unicode::toUTF16(arguments.text("text")), 0, true}));
        return none();
    });
    table.add(SessionMethod::handsOpenNote, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        if (!core.notes().open(arguments.text("uuid"))) throw CallRefused{AXError::illegalArgument};
        return none();
    });
    table.add(SessionMethod::handsGrant, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        return setPermissions(core, arguments, true);
    });
    table.add(SessionMethod::handsRevoke, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        if (!arguments.has("afterKeys") || !arguments.boolean("afterKeys")) return setPermissions(core, arguments, false);
        // Taken away once the keys typed before have passed the taps, as by a user who saw them kept.
        auto names = texts(arguments.value("permissions"));
        SessionGrants known;
        for (const auto& name : names)
            if (!known.set(name, false)) throw CallRefused{AXError::illegalArgument};
        core.keyboard().afterKeys([&core, names] {
            for (const auto& name : names) core.grants().set(name, false);
        });
        return none();
    });
    table.add(SessionMethod::handsSetIdle, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        auto seconds = arguments.value("seconds").number();
        if (!seconds || !(*seconds >= 0)) throw CallRefused{AXError::illegalArgument};
        core.grants().idleSeconds = *seconds;
        return none();
    });
    table.add(SessionMethod::handsSetSystemVersion, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        auto version = OperatingSystem::parseVersion(arguments.text("version"));
        if (!version) throw CallRefused{AXError::illegalArgument};
        core.notes().setSystemVersion(*version);
        return none();
    });
    table.add(SessionMethod::handsSetFaults, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        // The switches named are on, every other is off.
        NotesFaults faults;
        for (const auto& name : texts(arguments.value("faults")))
            if (!faults.set(name, true)) throw CallRefused{AXError::illegalArgument};
        core.notes().setFaults(faults);
        return none();
    });
    table.add(SessionMethod::handsRelaunchNotes, [](SessionCore& core, SessionPeer&, const SessionArguments&) {
        core.relaunchNotes();
        return none();
    });
    table.add(SessionMethod::observeNote, [](SessionCore& core, SessionPeer&, const SessionArguments&) {
        auto seen = core.notes().observe();
        if (!seen) return AXResult<SessionValue>(AXError::noValue);
        return AXResult<SessionValue>(SessionDict{
            {"uuid", seen->uuid},
            {"title", seen->title},
            {"selection", seen->selection},
            // The stored form, as Notes would save it now.
            {"body", SessionData{BodyEncoder::encode(seen->body)}},
        });
    });
    table.add(SessionMethod::observePicture, [](SessionCore& core, SessionPeer&, const SessionArguments& arguments) {
        // The bytes of a picture the open note shows.
        auto bytes = core.notes().picture(arguments.text("identifier"));
        if (!bytes) return AXResult<SessionValue>(AXError::noValue);
        return AXResult<SessionValue>(SessionData{std::vector<uint8_t>(bytes->begin(), bytes->end())});
    });
}

}  // namespace velloran::SessionCalls
