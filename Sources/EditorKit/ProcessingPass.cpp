// The processing pass of the editor runtime: whether the user has just completed a Markdown trigger in
// the focused body, and the one task that applies it.
#include <algorithm>
#include <array>

#include "EditorKit/MenuCatalog.h"
#include "EditorKit/EditorLibrary.h"
#include "EditorKit/EditorRuntime.h"
#include "EditorKit/ProcessingRules.h"
#include "EditorLogic/ParagraphStyleName.h"
#include "Platform/Desktop/SystemInformation.h"
#include "Platform/Log.h"
#include "Platform/Tasks/CurrentCancellation.h"
#include "Platform/Tasks/Sleep.h"
#include "Platform/UUID.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

// Compared with everything before the caret on its line, without the space that would close the
// marker, so even a blank in front of it prevents a match.
constexpr std::array<std::string_view, 3> listMarkers = {"-", "*", "1."};
constexpr std::array<std::string_view, 2> quoteMarkers = {">", "》"};
// What Notes leaves of a divider marker when it substitutes the dashes itself.
constexpr std::string_view emDashLine = "—\n";
constexpr std::string_view unfinishedStatus = "编辑没有完成，请重新选择正文。";

template <size_t count>
bool isOneOf(std::string_view text, const std::array<std::string_view, count>& list) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// Offsets here count UTF-16 units while the strings are UTF-8, so size() would not do: "》" is 3
// bytes but 1 unit.
UTF16Offset length16(std::string_view text) { return UTF16Offset(Unicode::utf16Length(text)); }

std::string slice(std::u16string_view units, UTF16Range range) {
    return Unicode::fromUTF16(units.substr(range.location.index(), range.length.index()));
}

std::string replacing(std::string_view text, UTF16Range range, std::string_view replacement) {
    return Unicode::utf16Replacing(text, range.location.index(), range.length.index(), replacement);
}

// The caret of an earlier reading, when it had an empty selection inside its text.
std::optional<UTF16Offset> caretOf(const std::optional<NotePlace>& place) {
    if (!place || !place->selection.isEmpty()) return std::nullopt;
    if (place->selection.location < 0_u16 || length16(place->text) < place->selection.location) return std::nullopt;
    return place->selection.location;
}

}  // namespace

void EditorRuntime::dropNativeIntents(ProcessingRules::IntentEvent event) {
    auto dropped = ProcessingRules::dropped(event);
    if (dropped.list) nativeListIntent_.reset();
    if (dropped.quote) nativeQuoteIntent_.reset();
    if (dropped.divider) nativeDividerIntent_.reset();
}

TriggerContext EditorRuntime::triggerContext(const EditorSnapshot& snapshot) const {
    auto style = snapshot.sessionParagraphStyle().value_or("");
    return {.fullWidthAliases = settings_->fullWidth(),
            .monospaced = ParagraphStyleName::isMonospaced(style),
            .inTable = snapshot.inTable,
            .inLink = snapshot.sessionInLink(),
            .alreadyHeading = ParagraphStyleName::isHeading(style)};
}

// The rules are asked twice: first on facts known without reading Notes, so that an ignored pass
// costs no capture, then with those that need the snapshot. A caller may hand in a reading it
// already has.
void EditorRuntime::process(std::optional<EditorSnapshot> captured) {
    using ProcessingRules::PassStep;
    ProcessingRules::PassFacts facts{.monitoring = timer_ != nullptr,
                                     .undoPending = undoPending_,
                                     .insertionBusy = edits_.insertionBusy(),
                                     .readOnly = actions_.library().readOnly()};
    if (ProcessingRules::passStep(facts) == PassStep::ignore) return;
    try {
        if (!captured) captured = actions_.notesAX().capture();
    } catch (const std::exception&) {
        // Lost focus is the focus check's to handle.
        return;
    }
    const auto& snapshot = *captured;
    // These three follow the reading before the second decision, so they stay current even when
    // the pass ends at followOnly. The slash menu is updated before shows() is asked below, or the
    // rules would judge by its earlier state.
    message_.hideMessageMovedFrom(snapshot);
    slashMenu_.update(snapshot);
    toolbarRuntime_.updateToolbar(snapshot);
    facts.markdownOn = settings_->isEnabled("markdown");
    facts.undoAwaitingReading = undoAwaitingSnapshot_;
    facts.undoHeldOnNote = undoHoldUUID_ == snapshot.uuid;
    facts.slashMenuShown = slashMenu_.shows();
    auto step = ProcessingRules::passStep(facts);
    if (step == PassStep::followOnly) return;

    // Settles an undo whose own reading failed in blockUndo: this reading becomes the baseline,
    // and its signature counts as both seen and suppressed, which lets startStep tell it from
    // newly typed text.
    if (step == PassStep::adoptReading) {
        suppressedSignature_ = seenSignature_ = snapshot.signature();
        takeAsObserved(snapshot);
        undoAwaitingSnapshot_ = false;
        return;
    }

    bool composing = snapshot.isComposing();
    bool sameNote = observed_ && observed_->uuid == snapshot.uuid;
    // A committed composition changes no text, yet is new to the triggers.
    bool changed = sameNote && (observed_->text != snapshot.text.utf8() || (wasComposing_ && !composing));
    if (!sameNote) dropNativeIntents(ProcessingRules::IntentEvent::anotherNote);

    if (nativeDividerIntent_) {
        const auto& intent = *nativeDividerIntent_;
        const auto& t = intent.text;
        // The recorded text holds "—\n" at the offset, 2 units. With "---" as the prefix, the line
        // may now read "---" (nothing done yet), "—" (no line break), "---\n" (no substitution) or
        // "—\n" (both). With any other body the record no longer fits.
        bool plausible = snapshot.text.utf8() == replacing(t, {intent.offset, 2_u16}, intent.prefix) ||
                         snapshot.text.utf8() == replacing(t, {intent.offset + 1_u16, 1_u16}, "") ||
                         snapshot.text.utf8() == replacing(t, {intent.offset, 2_u16}, intent.prefix + "\n") ||
                         snapshot.text.utf8() == t;
        if (!plausible) dropNativeIntents(ProcessingRules::IntentEvent::dividerImplausible);
    }

    // Both earlier readings are copied first, since takeAsObserved replaces observed_ and may
    // replace settled_; matchAndStart needs them to tell what was typed.
    auto before = observed_;
    auto settled = sameNote && settled_ && settled_->uuid == snapshot.uuid ? settled_ : std::nullopt;
    takeAsObserved(snapshot);

    if (step == PassStep::adoptSeen) {
        suppressedSignature_ = seenSignature_ = snapshot.signature();
        return;
    }
    if (step == PassStep::observeOnly) return;
    matchAndStart(snapshot, before, settled, changed);
}

// observed_ follows each reading taken here, while settled_ stays at the last one without a
// composition in progress, so text committed by an input method can be compared with the body from
// before composing began.
void EditorRuntime::takeAsObserved(const EditorSnapshot& snapshot) {
    observed_ = snapshot.place();
    wasComposing_ = snapshot.isComposing();
    if (!wasComposing_) settled_ = observed_;
}

// Stores the reading as it would have been before the keys between `from` and the caret were
// typed. With "abc def", `from` 3 and the caret at 7, it keeps "abc" and caret 3, so the next pass
// sees " def" as a change.
void EditorRuntime::typedAfter(const EditorSnapshot& snapshot, UTF16Offset from) {
    UTF16Range typed{from, snapshot.selection.location - from};
    observed_ = settled_ = NotePlace{snapshot.uuid, snapshot.text.replacing(typed, ""), {from, 0_u16}};
    wasComposing_ = false;
}

// Finds an inline marker closed by keys that arrived between two readings, when the caret has
// already passed it. Positions are tried in order and the first inline trigger wins. With the
// settled caret at 4 and the present one at 7, it tries 5 and 6; matchAndStart has tried 7 itself.
std::optional<Trigger> EditorRuntime::markerClosedBeforeTheCaret(
    const EditorSnapshot& snapshot, const std::optional<NotePlace>& settled,
    const std::function<std::optional<Trigger>(int64_t)>& matchAt) const {
    auto from = caretOf(settled);
    UTF16Offset caret = snapshot.selection.location;
    UTF16Offset lineStart = snapshot.lineRange().location;
    // The settled caret's own place was matched when it was read.
    if (!from || *from < lineStart || *from + 1_u16 >= caret) return std::nullopt;
    auto typed = slice(snapshot.text.units(), {*from, caret - *from});
    // Only a plain insertion qualifies: putting `typed` in at the settled caret must give exactly
    // the present text, which a deletion or an edit elsewhere does not.
    if (typed.find('\n') != std::string::npos || replacing(settled->text, {*from, 0_u16}, typed) != snapshot.text.utf8())
        return std::nullopt;
    for (UTF16Offset at = *from + 1_u16; at < caret; ++at)
        if (auto trigger = matchAt((at - lineStart).value()); trigger && trigger->isInline) return trigger;
    return std::nullopt;
}

// Checks the records of earlier passes, records new markers, lets the rules decide whether to go
// on, then looks for a trigger. The records are checked first because recording may overwrite
// them.
void EditorRuntime::matchAndStart(const EditorSnapshot& snapshot, const std::optional<NotePlace>& before,
                                  const std::optional<NotePlace>& settled, bool changed) {
    UTF16Offset caret = snapshot.selection.location;
    bool caretOnly = snapshot.selection.isEmpty();
    bool composing = snapshot.isComposing();
    UTF16Offset lineStart = snapshot.lineRange().location;
    UTF16Offset lineCaret = caret - lineStart;
    auto line = snapshot.currentLine();

    // The list record holds the body without its marker: "a\n-" is recorded as "a\n", and that
    // text together with a list prefix shows that Notes converted it.
    bool listConfirmed = nativeListIntent_ && nativeListIntent_->uuid == snapshot.uuid &&
                         nativeListIntent_->text == snapshot.text.utf8() && snapshot.sessionListPrefix().has_value();
    bool dividerConfirmed = false;
    if (nativeDividerIntent_ && nativeDividerIntent_->uuid == snapshot.uuid) {
        const auto& intent = *nativeDividerIntent_;
        // Two outcomes confirm a divider, each with its own caret. With "---" recorded at offset
        // 10, either "—\n" stands there and the caret is at 12, or "---\n" does and the caret is
        // at 10 + 3 + 1 = 14.
        dividerConfirmed = (snapshot.text.utf8() == intent.text && caret == intent.offset + 2_u16) ||
                           (snapshot.text.utf8() == replacing(intent.text, {intent.offset, 2_u16}, intent.prefix + "\n") &&
                            caret == intent.offset + length16(intent.prefix) + 1_u16);
    }
    bool quoteConfirmed = nativeQuoteIntent_ && nativeQuoteIntent_->uuid == snapshot.uuid &&
                          nativeQuoteIntent_->text == snapshot.text.utf8() && nativeQuoteIntent_->offset == caret &&
                          snapshot.sessionBlockQuoteLevel() > 0;

    // Markers Notes may convert by itself are recorded, so that its conversion is not made twice.
    if (caretOnly && !composing && length16(line) >= lineCaret) {
        auto typed = Unicode::utf16Slice(line, 0, lineCaret.index());
        UTF16Range marker{lineStart, length16(typed)};
        TriggerContext aliases{.fullWidthAliases = settings_->fullWidth()};
        if (isOneOf(typed, listMarkers) && !snapshot.sessionListPrefix())
            nativeListIntent_ = NativeListIntent{snapshot.uuid, lineStart, snapshot.text.replacing(marker, "")};
        // The Return is supplied in advance to learn whether pressing it would make a divider, so
        // the record exists before Notes substitutes anything. The quote below does the same with
        // a space.
        auto divider = Triggers::match(typed + "\n", marker.length.value() + 1, aliases);
        if (divider && divider->command == "divider")
            nativeDividerIntent_ = NativeDividerIntent{snapshot.uuid, lineStart, typed, snapshot.text.replacing(marker, emDashLine)};
        if (isOneOf(typed, quoteMarkers)) {
            auto quote = Triggers::match(typed + " ", marker.length.value() + 1, aliases);
            if (quote && quote->command == "quote")
                nativeQuoteIntent_ = NativeQuoteIntent{snapshot.uuid, lineStart, snapshot.text.replacing(marker, "")};
        }
    }

    bool confirmed = listConfirmed || dividerConfirmed || quoteConfirmed;
    auto signature = snapshot.signature();
    // Both signatures are compared before either is changed below. `leave` does not mark this
    // state, so a later pass may still take it up; `markSeen` records it and stops; going on also
    // lifts the suppression.
    auto step = ProcessingRules::startStep({.taskRuns = edits_.isProcessing(),
                                            .changed = changed,
                                            .confirmed = confirmed,
                                            .composing = composing,
                                            .caretOnly = caretOnly,
                                            .seen = seenSignature_ == signature,
                                            .suppressed = suppressedSignature_ == signature});
    if (step == ProcessingRules::StartStep::leave) return;
    seenSignature_ = signature;
    if (step == ProcessingRules::StartStep::markSeen) return;
    suppressedSignature_.reset();

    if (quoteConfirmed) {
        dropNativeIntents(ProcessingRules::IntentEvent::quoteRecorded);
        nativeConverted();
        return;
    }

    // Return just pressed at the end of a line: the line to match is the one it ended.
    auto units = snapshot.text.units();
    UTF16Offset matchOffset = lineStart;
    UTF16Offset matchCaret = lineCaret;
    auto oldCaret = caretOf(before);
    bool returnPressed = oldCaret && caret == *oldCaret + 1_u16 &&
                         snapshot.text.utf8() == replacing(before->text, {*oldCaret, 0_u16}, "\n");
    if (lineCaret == 0_u16 && caret > 0_u16 && caret <= snapshot.text.length() && (dividerConfirmed || returnPressed) &&
        units[caret.index() - 1] == u'\n') {
        // The caret is at the start of the new line, so caret - 1 is the line feed and belongs to
        // the line it ended. With "---\n" and the caret at 4, unit 3 leads back to the line at
        // offset 0.
        auto previous = EditorSnapshot::lineRange(units, caret - 1_u16);
        line = slice(units, previous);
        matchCaret = previous.length;
        matchOffset = previous.location;
    }

    // What Notes says of the caret's place only ever keeps a trigger from starting: it is asked only
    // once the text alone would start one, as most keys start none.
    const TriggerContext unread{.fullWidthAliases = settings_->fullWidth()};
    std::optional<TriggerContext> read;
    auto context = [&]() -> const TriggerContext& {
        if (!read) read = triggerContext(snapshot);
        return *read;
    };
    auto matching = [&](const auto& match) { return match(unread) ? match(context()) : std::nullopt; };
    // Triggers count the caret within the line as a plain integer.
    auto trigger = matching([&](const TriggerContext& c) { return Triggers::match(line, matchCaret.value(), c); });
    if (!trigger && matchOffset == lineStart)
        trigger = markerClosedBeforeTheCaret(snapshot, settled, [&](int64_t at) {
            return matching([&](const TriggerContext& c) { return Triggers::match(line, at, c); });
        });

    // Notes may have replaced the dashes that Triggers::match looks for, so the recorded prefix
    // stands in for them. `prefix` refers into the record, which is why the record is dropped
    // after the match.
    if (!trigger && dividerConfirmed && nativeDividerIntent_->offset == matchOffset) {
        const auto& prefix = nativeDividerIntent_->prefix;
        trigger = matching([&](const TriggerContext& c) {
            return Triggers::nativeDivider(prefix, length16(prefix).value(), line, matchCaret.value(), c);
        });
        dropNativeIntents(ProcessingRules::IntentEvent::dividerUsed);
    }
    // Does the same from the previous reading. If the line was "--" with the caret at 2 and now
    // reads "—", putting "—" in place of those 2 units gives the present body, so nothing but the
    // marker changed and nativeDivider may judge it.
    if (!trigger && oldCaret) {
        auto oldUnits = Unicode::toUTF16(before->text);
        auto oldLine = EditorSnapshot::lineRange(oldUnits, *oldCaret);
        UTF16Range typedBefore{oldLine.location, *oldCaret - oldLine.location};
        if (oldLine.location == matchOffset && replacing(before->text, typedBefore, line) == snapshot.text.utf8())
            trigger = matching([&](const TriggerContext& c) {
                return Triggers::nativeDivider(slice(oldUnits, oldLine), typedBefore.length.value(), line, matchCaret.value(), c);
            });
    }

    if (!trigger && listConfirmed) {
        dropNativeIntents(ProcessingRules::IntentEvent::listRecorded);
        nativeConverted();
        return;
    }
    if (!trigger && oldCaret) {
        auto oldUnits = Unicode::toUTF16(before->text);
        auto oldLine = EditorSnapshot::lineRange(oldUnits, *oldCaret);
        // Recognises a list that Notes made between two readings: "1." before the earlier caret
        // becomes "1. " here, and a list trigger for it plus a list prefix now in place means the
        // work is done. Aliases are on whatever the setting, since no conversion starts from this
        // match.
        auto typed = slice(oldUnits, {oldLine.location, *oldCaret - oldLine.location}) + " ";
        auto list = Triggers::match(typed, length16(typed).value(), TriggerContext{.fullWidthAliases = true});
        if (list && (list->command == "bullet" || list->command == "number") && !context().inTable && !context().inLink &&
            snapshot.sessionListPrefix()) {
            nativeConverted();
            return;
        }
    }
    if (!trigger) return;
    if (trigger->command == "divider" && surroundings_.desktop.systemInformation->operatingSystemVersion().major < MenuCatalog::dividerSystem)
        return;
    startTrigger(snapshot, std::move(*trigger), matchOffset);
}

void EditorRuntime::nativeConverted() {
    status_.set(runningStatus);
    message_.hideMessage();
}

void EditorRuntime::startTrigger(const EditorSnapshot& snapshot, Trigger trigger, UTF16Offset lineOffset) {
    edits_.startTrigger(featureTasks_, snapshot.uuid, [&](std::string id, HeldKeys::Hold held) {
        return applyTrigger(std::move(id), status_.run(), snapshot, std::move(trigger), lineOffset, std::move(held))
            .ownedBy(self_);
    });
}

// Converts one marker: a divider first waits and chooses the body to edit, then the edit is
// applied, the caret restored and another pass queued. The unnamed hold is a parameter so that it
// lives as long as the coroutine.
Task<void> EditorRuntime::applyTrigger(std::string id, uint64_t run, EditorSnapshot snapshot, Trigger trigger,
                                       UTF16Offset lineOffset, HeldKeys::Hold) {
    auto& notesAX = actions_.notesAX();
    // Taken before the first suspension, so that leftWhileConverting can tell whether an edit was
    // sent during this conversion.
    const auto sentBefore = actions_.editsSent();
    bool converted = false;
    try {
        auto applied = snapshot;
        auto applying = trigger;
        if (trigger.command == "divider") {
            co_await sleepFor(dividerWait);
            auto now = notesAX.capture(snapshot.uuid);
            // The body looks untouched, so it is read once more; a different text or selection, or
            // a composition begun meanwhile, ends in a conflict rather than an edit at stale
            // offsets.
            if (now.text == snapshot.text) {
                auto again = notesAX.capture(snapshot.uuid);
                if (again.text != snapshot.text || again.isComposing() || again.selection != snapshot.selection)
                    throw VelloranError::conflict;
                applied = again;
            } else {
                // Notes put an em dash and a line feed in the marker's place: the divider goes there.
                UTF16Range marker{lineOffset + trigger.markerRange.location, trigger.markerRange.length};
                // One substitution is accepted: "—\n" exactly in the marker's place, with the
                // caret 2 units past lineOffset. Anything else is a conflict.
                if (now.text.utf8() != snapshot.text.replacing(marker, emDashLine) ||
                    now.selection != UTF16Range{lineOffset + 2_u16, 0_u16} || now.isComposing())
                    throw VelloranError::conflict;
                applying = Trigger{.markerRange = {0_u16, 2_u16}, .command = "divider"};
                applied = now;
            }
            // The marker ends with the line break of the user's Return: it stays, so that the divider
            // takes the marker's line and the caret rests on that new line below it.
            auto units = applied.text.units();
            // With lineOffset 10 and the marker "---\n" at 0 to 4, markerEnd is 14 and unit 13 is
            // the line feed, so the length drops from 4 to 3; for "—\n" it drops from 2 to 1.
            auto markerEnd = lineOffset + applying.markerRange.end();
            if (applying.markerRange.length > 0_u16 && markerEnd <= applied.text.length() &&
                units[markerEnd.index() - 1] == u'\n')
                --applying.markerRange.length;
        }
        co_await actions_.apply(applying, applied, lineOffset, false);
        // Set before the cancellation check, so that a cancel arriving after the edit is not
        // reported as a marker left unconverted.
        converted = true;
        (co_await currentCancellation()).throwIfCancelled();
        auto after = notesAX.capture(snapshot.uuid);
        if (after.uuid != snapshot.uuid) throw VelloranError::conflict;
        // Keys typed after the marker reached Notes before it converted: the caret goes back after them,
        // and the next pass reads them as typed after the conversion, so a marker they close converts too.
        UTF16Offset ahead = trigger.isInline ? snapshot.selection.location - (lineOffset + trigger.markerRange.end()) : 0_u16;
        if (ahead > 0_u16) typedAfter(actions_.select({after.selection.location + ahead, 0_u16}, after), after.selection.location);
        dropNativeIntents(ProcessingRules::IntentEvent::ownEdit);
        status_.report(run, runningStatus);
    } catch (const Cancelled&) {
        // Cancelled by an undo or a stop, or after the conversion: nothing to say. Cancelled because the
        // user left the note, they are told where they are, or once back.
        if (!converted && notesAX.leftNote(snapshot.uuid))
            message_.reportFailure(run, snapshot, trigger.command,
                                   leftWhileConverting(snapshot, trigger, lineOffset, sentBefore));
    } catch (const VelloranError& error) {
        // Once converted, the error is reported as it is, since a message doubting the conversion
        // would mislead the user.
        bool left = !converted && notesAX.failedByLeaving(snapshot.uuid, error);
        message_.reportFailure(run, snapshot, trigger.command,
                               left ? leftWhileConverting(snapshot, trigger, lineOffset, sentBefore) : error);
    } catch (const std::exception& error) {
        CaretMessage::logCommandFailure(trigger.command, "OTHER", error.what());
        status_.report(run, unfinishedStatus);
    }
    if (!edits_.finishTrigger(id)) co_return;
    std::weak_ptr<EditorRuntime*> weak = self_;
    // The next pass starts from the body as this application left it.
    surroundings_.tasks.loop().async([weak] {
        // The runtime may be gone when the loop gets to this; the weak pointer then yields nothing
        // and no pass runs.
        if (auto self = weak.lock()) (*self)->process();
    });
}

// The count of edits sent decides what can be claimed: unchanged, the marker still stands as
// typed; otherwise the result is unknown and the user is asked to look. The marker's text comes
// from the snapshot, needing no new reading.
VelloranError EditorRuntime::leftWhileConverting(const EditorSnapshot& snapshot, const Trigger& trigger,
                                                UTF16Offset lineOffset, uint64_t sentBefore) const {
    auto marker = snapshot.text.slice({lineOffset + trigger.markerRange.location, trigger.markerRange.length});
    // A divider's marker ends with the Return that closed it.
    if (marker.ends_with('\n')) marker.pop_back();
    // Nothing sent to Notes since the conversion began: the marker is as the user typed it.
    if (actions_.editsSent() == sentBefore)
        return VelloranError(VelloranError::conflict.code, "写入前已离开，「" + marker + "」没有转换，仍留在原处。");
    return VelloranError(VelloranError::conflict.code,
                         "写入中途已离开，无法确认「" + marker + "」是否已转换，请检查它原来所在的位置。");
}

// Makes the body left by an undo the new baseline, so that a marker it brings back does not count
// as newly typed. If the body cannot be read, undoAwaitingSnapshot_ leaves this to a later pass of
// process; the pending flag is cleared either way.
void EditorRuntime::blockUndo() {
    edits_.drop(InsertStop::Reason::undoKey);
    try {
        auto snapshot = actions_.notesAX().capture();
        undoHoldUUID_ = snapshot.uuid;
        suppressedSignature_ = seenSignature_ = snapshot.signature();
        takeAsObserved(snapshot);
        undoAwaitingSnapshot_ = false;
    } catch (const std::exception&) {
        undoAwaitingSnapshot_ = true;
    }
    undoPending_ = false;
    dropNativeIntents(ProcessingRules::IntentEvent::undone);
    message_.hideMessage();
    slashMenu_.close();
}

}  // namespace velloran
