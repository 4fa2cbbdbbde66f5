// The safe inserter's entry for Markdown at a position of the focused note.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "EditorKit/SafeInserter.h"
#include "NoteKitCore/Document/MarkdownParser.h"
#include "NoteKitCore/Document/NoteContent.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "Platform/Tasks/Detached.h"

namespace velloran {

namespace {

// The blocks of a section write: the content under its heading, unless it starts with that heading.
Blocks underHeading(Blocks blocks, const std::string& title, int64_t level) {
    if (!blocks.empty()) {
        if (const auto* first = blocks.front().as<HeadingBlock>();
            first && NoteContent::plainText({ParagraphBlock{first->inlines}}) == title)
            return blocks;
    }
    blocks.insert(blocks.begin(), HeadingBlock{level, {TextInline{title, Style::plain}}});
    return blocks;
}

}  // namespace

Task<NoteMeta> SafeInserter::insert(std::string note, InsertPosition position, std::string content,
                                    std::optional<Date> expectedModified, bool labOnly,
                                    std::shared_ptr<const InsertStop> stop) {
    // The database is read off the main loop, which keys and the session's answers must not wait on;
    // before the body is, so that nothing the user types comes between reading the body and editing it.
    auto readMeta = [library = actions_.sharedLibrary(), note] { return library->store().metaForUUID(note); };
    auto stored = co_await detached(readMeta);
    auto snapshot = actions_.notesAX().capture(note);
    if (snapshot.isComposing()) throw VelloranError::conflict;
    if (expectedModified &&
        std::chrono::duration<double>(std::abs(stored.modified.timeIntervalSince(*expectedModified))) >= modifiedTolerance)
        throw VelloranError::conflict;
    auto sections = snapshot.sessionHeadings();
    auto length = snapshot.text.length();
    auto range = InsertionPlan::range(position, snapshot.selection, length, sections);
    auto blocks = MarkdownParser::blocks(content);

    bool block = true;
    if (const auto* replace = std::get_if<ReplaceSectionPosition>(&position)) {
        auto name = InsertionPlan::sectionName(replace->heading);
        auto named = [&name](const EditorHeading& heading) {
            return heading.title == name.title && (!name.level || heading.level == *name.level);
        };
        if (std::count_if(sections.begin(), sections.end(), named) >= 2) throw VelloranError::conflict;
        auto match = std::find_if(sections.begin(), sections.end(), named);
        // A section that is not there yet is written as a new one at the end.
        if (!range) range = UTF16Range{length, 0_u16};
        int64_t level = match != sections.end() ? match->level : std::clamp<int64_t>(name.level.value_or(0), 2, 3);
        blocks = underHeading(std::move(blocks), name.title, level);
    } else {
        if (!range) throw VelloranError::notFound(std::string(sectionWhat));
        block = !std::holds_alternative<CaretPosition>(position);
    }
    // Text from a client arrives as it was written: no placeholders, no caret marker.
    auto plan = NativePastePlan::renderAsWritten(blocks, block);
    block = block || blocks.size() > 1;

    auto run = std::make_shared<Run>();
    run->snapshot = std::move(snapshot);
    run->range = *range;
    run->plan = std::move(plan);
    run->block = block;
    run->labOnly = labOnly;
    run->stop = std::move(stop);
    run->meta = std::move(stored);
    co_return co_await carryOut(std::move(run));
}

}  // namespace velloran
