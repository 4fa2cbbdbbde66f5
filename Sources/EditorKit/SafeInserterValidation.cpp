// The safe inserter's last phase, which compares the stored note before and after the run, and the
// headings of a body as Notes styles them.
#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "EditorKit/SafeInserter.h"
#include "NoteKitCore/Document/NoteContent.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "EditorKit/NativeNoteReader.h"
#include "EditorLogic/TypedChange.h"
#include "Platform/Tasks/Detached.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

constexpr std::string_view tableUTI = "com.apple.notes.table";

// The paragraph style a stored run carries for each format command that is checked.
std::optional<int64_t> checkedStyleType(std::string_view command) {
    static const std::map<std::string_view, int64_t, std::less<>> types = {
        {"title", 0}, {"heading", 1}, {"subheading", 2}, {"mono", 4}, {"dash", 101}, {"checklist", 103}};
    auto found = types.find(command);
    if (found == types.end()) return std::nullopt;
    return found->second;
}

bool isNewline(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// Line breaks trimmed at both ends; spaces kept, as Notes keeps them in a cell.
std::string trimLineBreaks(std::string_view text) {
    auto points = Unicode::codePoints(text);
    size_t begin = 0, end = points.size();
    while (begin < end && isNewline(points[begin])) ++begin;
    while (end > begin && isNewline(points[end - 1])) --end;
    return Unicode::fromCodePoints(std::u32string_view(points).substr(begin, end - begin));
}

// The cell texts of each top-level table of the note's HTML.
std::vector<std::vector<std::vector<std::string>>> htmlTables(std::string_view html) {
    std::vector<std::vector<std::vector<std::string>>> tables;
    for (const auto& block : NoteContent::blocks(html)) {
        const auto* table = block.as<TableBlock>();
        if (!table) continue;
        auto& rows = tables.emplace_back();
        for (const auto& row : table->rows) {
            auto& texts = rows.emplace_back();
            for (const auto& cell : row) texts.push_back(trimLineBreaks(NoteContent::plainText({ParagraphBlock{cell}})));
        }
    }
    return tables;
}

bool covers(const EditorRun& run, UTF16Offset position) {
    return run.range.location <= position && position < run.range.end();
}

std::string flag(bool value) { return value ? "true" : "false"; }

// What the comparison of the stored note before and after the run leaves out, in each: the replaced range
// and the inserted stretch, and the lines the user's keys changed since the text was placed.
struct LeftOut {
    std::vector<UTF16Range> before, after;
};

LeftOut leftOut(UTF16Range replaced, UTF16Range stretch, const std::optional<TypedChange>& typed) {
    if (!typed) return {{replaced}, {stretch}};
    const UTF16Range& lines = typed->placed;
    // Positions of the placed body after the stretch stand this much further on than before the run,
    // and those after the typed lines this much further on now.
    const UTF16Offset inserted = stretch.length - replaced.length;
    const UTF16Offset typedIn = typed->now.length - lines.length;
    if (lines.end() < stretch.location)
        return {{lines, replaced}, {typed->now, {stretch.location + typedIn, stretch.length}}};
    if (lines.location > stretch.end())
        return {{replaced, {lines.location - inserted, lines.length}}, {stretch, typed->now}};
    // Touching or overlapping: one range holds both.
    UTF16Offset start = std::min(stretch.location, lines.location);
    UTF16Offset end = std::max(stretch.end(), lines.end());
    return {{{start, end - start - inserted}}, {{start, end - start + typedIn}}};
}

}  // namespace

Task<void> SafeInserter::validate(std::shared_ptr<Run> run) {
    run->phase = "validate";
    auto& notes = actions_.notesAX();
    const auto& caret = *run->caretSnapshot;
    const auto& before = *run->beforeState;
    const auto& after = *run->afterState;
    const auto& plan = run->plan;
    // Keys the user typed on since the text was placed are theirs: the lines they changed are left out,
    // and the rest of the note is compared where the keys moved it to.
    const bool typedOn = typedSinceStart(*run);
    // Without keys the body still shows the text as placed; where the caret stands is the user's, who may
    // go on clicking and selecting while the checks run.
    if (!typedOn && !run->offScreen) notes.checked(caret, false);
    std::optional<TypedChange> typed;
    if (after.text() != run->expectedText) {
        auto placedUnits = Unicode::toUTF16(run->expectedText);
        auto nowUnits = Unicode::toUTF16(after.text());
        typed = TypedChange::between(placedUnits, nowUnits, caret.selection.location).wholeLines(placedUnits, nowUnits);
    }
    // Where a position of the placed body stands in the stored note; none in the lines the user changed.
    auto stored = [&](UTF16Offset placed) { return typed ? typed->moved(placed) : std::optional(placed); };

    UTF16Range stretch{run->range.location, run->insertedLength};
    auto compared = leftOut(run->range, stretch, typed);
    bool outsideEqual = before.fingerprint(compared.before) == after.fingerprint(compared.after);
    int64_t images = plan.imageCount();
    int64_t low = run->attachmentCountBefore + static_cast<int64_t>(plan.tables.size()) + images;
    int64_t high = low + static_cast<int64_t>(run->insertions.size()) - images;
    auto kept = before.attachments();
    auto now = after.attachments();
    bool identitiesKept = std::includes(now.begin(), now.end(), kept.begin(), kept.end());
    bool countFits = run->attachmentCountAfter >= low && run->attachmentCountAfter <= high;
    if (!countFits || !identitiesKept || !outsideEqual) {
        std::string message(attachmentsChangedMessage);
        if (run->labOnly)
            message += "（附件数量 " + std::to_string(run->attachmentCountBefore) + "/" +
                       std::to_string(run->attachmentCountAfter) + "，原有身份保留=" + flag(identitiesKept) +
                       "，范围外格式一致=" + flag(outsideEqual) + "）";
        throw VelloranError::readFailed(std::move(message));
    }

    if (!plan.tables.empty()) {
        auto read = [library = actions_.sharedLibrary(), scriptID = run->scriptID] {
            return NativeNoteReader::original(library->appleEvents(), scriptID).html;
        };
        auto tables = htmlTables(co_await detached(read));
        std::vector<const EditorRun*> tableRuns;
        for (const auto& candidate : after.runs())
            if (candidate.attachmentUTI == tableUTI) tableRuns.push_back(&candidate);
        if (tables.size() != tableRuns.size()) throw VelloranError::readFailed(std::string(tablesUncheckableMessage));
        for (const auto& table : plan.tables) {
            auto position = stored(bodyPosition(*run, table.offset));
            if (!position) continue;
            auto landed = std::find_if(tableRuns.begin(), tableRuns.end(),
                                       [&](const EditorRun* candidate) { return covers(*candidate, *position); });
            bool matches = landed != tableRuns.end() && (*landed)->attachmentID &&
                           !kept.contains(*(*landed)->attachmentID) &&
                           tables[static_cast<size_t>(landed - tableRuns.begin())] == table.cells;
            if (!matches) throw VelloranError::readFailed(std::string(tableMismatchMessage));
        }
        if (!typedSinceStart(*run) && !run->offScreen) notes.checked(caret, false);
    }

    for (const auto& format : plan.formats) {
        auto styleType = checkedStyleType(format.command);
        if (!styleType) continue;
        auto position = stored(bodyPosition(*run, format.range.location.value()));
        if (!position) continue;
        bool applied = std::any_of(after.runs().begin(), after.runs().end(), [&](const EditorRun& candidate) {
            return covers(candidate, *position) && candidate.styleType == styleType &&
                   (!format.checked || candidate.checklistDone == 1) &&
                   (format.command != "checklist" || candidate.indent == format.indent);
        });
        if (!applied) throw VelloranError::readFailed(std::string(formatsMissingMessage));
    }

    lastReport_ = SafeInsertReport{.range = stretch,
                                   .attachmentCountBefore = run->attachmentCountBefore,
                                   .attachmentCountAfter = run->attachmentCountAfter,
                                   .outsideMatches = true,
                                   .omittedAttachments = plan.omittedAttachments,
                                   .undoOperations = run->operations};
    // The insertion is verified: a failing read of the metadata now must not undo it or call it failed.
    auto readMeta = [library = actions_.sharedLibrary(), uuid = run->snapshot.uuid] {
        return library->store().metaForUUID(uuid);
    };
    try {
        run->metaAfter = co_await detached(readMeta);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        run->metaAfter = run->meta;
    }
}

}  // namespace velloran
