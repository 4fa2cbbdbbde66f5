/*
 * Turns the notes of a folder into insertable templates, and writes the built-in ones that the
 * program's own folder lacks. load() reads the store, drops locked notes, has templateOf() mend
 * the blocks of the rest, then sorts. Creation starts from that reading: missingBuiltins()
 * compares its titles with the built-in names, and createBuiltin() hands the Markdown to the
 * script writer. The set of claimed names, guarded by createdLock_, joins the two, so a note the
 * store does not show yet still counts as made.
 */
#include "EditorKit/TemplateCatalog.h"

#include <algorithm>

#include "EditorKit/NativeNoteReader.h"
#include "EditorKit/ScriptedNotes.h"
#include "NoteKitCore/Document/NoteContent.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "NoteKitCore/Store/UserNotesFolderPath.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

// The markers with which the script writer's HTML carries checklist items as list items.
constexpr std::string_view openMarker = "☐ ";
constexpr std::string_view doneMarker = "☑ ";

// The pointer refers into `inlines` and lasts no longer than they do; null when there are none or
// the first is no text run.
const std::string* firstText(const Inlines& inlines) {
    if (inlines.empty()) return nullptr;
    const auto* run = std::get_if<TextInline>(&inlines.front());
    return run ? &run->text : nullptr;
}

bool isChecklistWrittenAsList(const ListBlock& list) {
    for (const auto& item : list.items)
        if (!firstText(item.inlines)) return false;
    // An empty list passes the loop above, so it is answered here, before front() would read from
    // nothing.
    if (list.items.empty()) return true;
    const std::string& text = *firstText(list.items.front().inlines);
    return text.starts_with(openMarker) || text.starts_with(doneMarker);
}

// Depth first; an item without a leading text run goes with its children.
void appendCheckItems(const std::vector<ListItem>& items, int64_t indent, std::vector<CheckItem>& out) {
    for (const auto& item : items) {
        const std::string* text = firstText(item.inlines);
        if (!text) continue;
        CheckItem check{.done = text->starts_with("☑"), .inlines = item.inlines, .indent = indent};
        auto& run = std::get<TextInline>(check.inlines.front());
        // Both markers are two UTF-16 units but four bytes of UTF-8, hence the slice by units: "☐
        // 记录下一步" has 7 units and keeps 2 to 7, "记录下一步".
        run.text = Unicode::utf16Slice(run.text, 2, Unicode::utf16Length(run.text));
        out.push_back(std::move(check));
        // Nesting becomes a number: a child follows its parent in the flat list, one indent
        // deeper, so parent, child and grandchild get 0, 1 and 2.
        appendCheckItems(item.children, indent + 1, out);
    }
}

// Built-in templates written by script come back with their to-do lists as bulleted lists.
Blocks restoringChecklists(const Blocks& blocks) {
    Blocks out;
    out.reserve(blocks.size());
    for (const auto& block : blocks) {
        const auto* list = block.as<ListBlock>();
        if (!list || !isChecklistWrittenAsList(*list)) {
            out.push_back(block);
            continue;
        }
        ChecklistBlock checklist;
        appendCheckItems(list->items, 0, checklist.items);
        out.emplace_back(std::move(checklist));
    }
    return out;
}

bool hasTableWithoutRows(const Blocks& blocks) {
    return std::any_of(blocks.begin(), blocks.end(), [](const Block& block) {
        const auto* table = block.as<TableBlock>();
        return table && table->rows.empty();
    });
}

}  // namespace

// missingBuiltins() looks for these names among the titles: rename one and the next check reports
// it missing, though the note under the old name is still there.
const std::array<TemplateCatalog::Builtin, 3> TemplateCatalog::builtins{{
    {"会议记录", "# 会议记录\n\n日期：{{date}} {{time}}\n\n## 参会人员\n\n{{cursor}}\n\n## 讨论要点\n\n## 待办\n\n- [ ] 记录待办事项"},
    {"日报", "# 日报\n\n{{date}} {{weekday}}\n\n## 今日完成\n\n{{cursor}}\n\n## 明日计划\n\n- [ ] 记录下一步\n\n## 遇到的问题"},
    {"选题卡",
     "# 选题卡\n\n创建于 {{datetime}}\n\n## 选题\n\n{{cursor}}\n\n## 受众与问题\n\n## 素材\n\n{{clipboard}}\n\n## 下一步\n\n- [ ] "
     "完善选题"},
}};

// The id carries the uuid, not the title, so two templates of the same title keep separate ids.
SlashCommand EditorTemplate::command() const {
    return {.id = std::string(SlashCommand::templatePrefix) + uuid,
            .title = title,
            .group = std::string(TemplateCatalog::folderName),
            .aliases = {"mb", "template", SlashCommand::initials(title)},
            .available = true};
}

std::string TemplateFolderResolver::folder() const {
    if (forcedPath) return *forcedPath;
    return UserNotesFolderPath::path(folderTree(), std::string(TemplateCatalog::folderName));
}

TemplateCatalog::TemplateCatalog(std::shared_ptr<StoreReader> store, std::shared_ptr<AppleEvents> appleEvents,
                                 std::shared_ptr<const ScriptedNotes> writer)
    : store_(std::move(store)), appleEvents_(std::move(appleEvents)), writer_(std::move(writer)) {}

bool TemplateCatalog::isBuiltin(std::string_view title) {
    if (title.starts_with(labTitlePrefix)) title.remove_prefix(labTitlePrefix.size());
    return std::any_of(builtins.begin(), builtins.end(), [&](const Builtin& builtin) { return builtin.name == title; });
}

TemplateList TemplateCatalog::load(const std::optional<std::string>& folder) const {
    std::string path = folder ? *folder : UserNotesFolderPath::path(store_->folderTree(), std::string(folderName));
    auto notes = store_->documentsInFolderPath(path);
    TemplateList list{{}, std::move(notes.unreadable)};
    for (const auto& note : notes.notes)
        if (!note.meta.isLocked) list.templates.push_back(templateOf(note));
    // Stable, so templates whose titles compare equal keep the order the store gave them.
    std::stable_sort(list.templates.begin(), list.templates.end(), [](const EditorTemplate& a, const EditorTemplate& b) {
        return Unicode::localizedStandardCompare(a.title, b.title) < 0;
    });
    return list;
}

EditorTemplate TemplateCatalog::templateOf(const NoteDoc& note) const {
    Blocks blocks = note.blocks;
    // Notes is asked only about a note that has a table without rows and a script id; other notes
    // come from the store alone.
    if (hasTableWithoutRows(blocks) && note.meta.ref.scriptID) {
        auto original = NativeNoteReader::original(*appleEvents_, *note.meta.ref.scriptID);
        // Locked in Notes though not in the store's reading: the error leaves load() as well, so
        // no list comes back.
        if (original.locked) throw VelloranError::locked;
        blocks = NoteContent::fillingTables(blocks, original.html);
    }
    if (isBuiltin(note.meta.title)) blocks = restoringChecklists(blocks);
    return {note.meta.ref.uuid, note.meta.title, std::move(blocks)};
}

bool TemplateCatalog::claim(std::string_view name) {
    std::lock_guard lock(createdLock_);
    // Test and insertion are one step under the lock: of two threads claiming the same name, one
    // gets true.
    return created_.emplace(name).second;
}

bool TemplateCatalog::made(std::string_view name) const {
    std::lock_guard lock(createdLock_);
    return created_.contains(name);
}

void TemplateCatalog::release(std::string_view name) {
    std::lock_guard lock(createdLock_);
    // Erased through an iterator: in C++20 this set takes a string_view in find() but not in
    // erase().
    if (auto found = created_.find(name); found != created_.end()) created_.erase(found);
}

void TemplateCatalog::ensureBuiltins(const std::function<bool()>& readOnly) {
    for (const auto& builtin : missingBuiltins(readOnly)) createBuiltin(builtin, readOnly);
}

std::vector<TemplateCatalog::Builtin> TemplateCatalog::missingBuiltins(const std::function<bool()>& readOnly) const {
    if (readOnly()) throw VelloranError::readOnlyMode;
    std::set<std::string, std::less<>> titles;
    auto list = load(std::nullopt);
    for (const auto& item : list.templates) titles.insert(item.title);
    // A template that cannot be read is still the user's: no second one of its title is made.
    for (const auto& unreadable : list.unreadable) titles.insert(unreadable.meta.title);
    std::vector<Builtin> missing;
    for (const auto& builtin : builtins)
        if (!titles.contains(builtin.name) && !made(builtin.name)) missing.push_back(builtin);
    return missing;
}

void TemplateCatalog::createBuiltin(const Builtin& builtin, const std::function<bool()>& readOnly) {
    // The list from missingBuiltins() may be out of date by now, so the claim decides: a second
    // caller returns without an error, perhaps before the first caller's note exists.
    if (!claim(builtin.name)) return;
    try {
        // Inside the try, so that a refusal for read-only mode gives the claim back too and a
        // later call can try again.
        if (readOnly()) throw VelloranError::readOnlyMode;
        std::string folder = UserNotesFolderPath::path(store_->folderTree(), std::string(folderName));
        writer_->create(folder, std::string(builtin.markdown), std::string(builtin.name), true);
    } catch (...) {
        release(builtin.name);
        throw;
    }
}

}  // namespace velloran
