/*
 * Creates, changes, moves and shows notes by sending commands over a script bridge, and answers
 * with the note's metadata as the store shows it afterwards. A change to an existing note passes
 * through prepare(), which resolves the id, reads the note, refuses what may not be written and
 * takes a backup; change() then performs the command and settled() waits for the store to catch
 * up. create() has no earlier note to check or back up and goes from the bridge straight to
 * settled(). Without a store, answers are made from the script's reply. The public operations run
 * inside logged(), which settles what errors callers see.
 */
#include "NoteKitCore/Writing/ScriptWriter.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "NoteKitCore/Document/MarkdownParser.h"
#include "NoteKitCore/Document/NoteContent.h"
#include "NoteKitCore/Document/NoteSections.h"
#include "NoteKitCore/Document/NotesHTML.h"
#include "NoteKitCore/Document/NotesHTMLWriter.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "NoteKitCore/Document/WriteGuard.h"
#include "NoteKitCore/Scripting/JXANoteBridge.h"
#include "NoteKitCore/Scripting/NoteBackup.h"
#include "NoteKitCore/Scripting/ScriptProcess.h"
#include "NoteKitCore/Scripting/ScriptReader.h"
#include "NoteKitCore/Scripting/WriteAtQuit.h"
#include "NoteKitCore/Store/StoreCatalog.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "Platform/HomeFolder.h"
#include "Platform/Log.h"
#include "Platform/UUID.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace fs = std::filesystem;

namespace {

// Tells a scripting id from a UUID in resolve().
constexpr std::string_view coreDataPrefix = "x-coredata://";

// Runs one operation of the writer: every failure is logged once, and whatever is not the system's own
// error reaches the caller as WRITE_FAILED.
template <typename Operation>
auto logged(Operation&& operation) {
    try {
        return operation();
    } catch (const VelloranError& error) {
        Log::error("write", "写入失败，code={}", error.code);
        throw;
    } catch (...) {
        Log::error("write", "写入失败，code={}", "WRITE_FAILED");
        throw VelloranError::writeFailed("写入失败");
    }
}

std::vector<std::string> folderComponents(std::string_view folder) {
    auto components = folderPathComponents(folder);
    if (components.empty()) throw VelloranError::invalidArgument("文件夹不能为空");
    return components;
}

// The folder a note is put into. Notes finds its trash by name as any folder, and makes no new one of
// that name: a note put there is gone for every reader.
std::vector<std::string> destinationComponents(std::string_view folder) {
    auto components = folderComponents(folder);
    // Every component is checked, not just the last, so a path that leads through a folder of that
    // name is refused too.
    for (const auto& name : components)
        if (StoreCatalog::isTrashTitle(name))
            throw VelloranError::invalidArgument("“" + name + "”是最近删除的笔记所在的文件夹，笔记放进去就看不到了，请换一个文件夹");
    return components;
}

// Tags taken from a body's HTML, for metadata that comes from the store without any.
std::vector<std::string> tagsOf(const std::string& html) { return NoteContent::tags(NotesHTML::blocks(html)); }

// The note's metadata from the script's reply alone, for a note the database does not show: without a
// UUID it goes by its scripting id and has no link.
NoteMeta synthetic(const ScriptReply& reply, const std::optional<std::string>& uuid) {
    NoteMeta meta = ScriptReader::document(reply, uuid).meta;
    // The row key is taken from the scripting id, as the reply is the sole source here.
    meta.ref.pk = StoreReader::primaryKey(reply.scriptID);
    return meta;
}

// Whether the metadata read by the row key of a scripting id is of that very note: the store named in
// the id is the one the metadata comes from.
bool namesSameNote(const NoteMeta& meta, const std::string& scriptID) {
    // Metadata without a scripting id gives nothing to compare and passes. Ids that differ only in
    // the case of ASCII letters count as equal.
    return !meta.ref.scriptID || Unicode::asciiLowercased(*meta.ref.scriptID) == Unicode::asciiLowercased(scriptID);
}

// Lines of the text, split at every line break and without the empty ones.
std::vector<std::string_view> nonEmptyLines(std::string_view text) {
    static const std::u32string breaks = U"\n\v\f\r\u0085\u2028\u2029";
    std::vector<std::string_view> lines;
    size_t start = 0;
    size_t at = 0;
    while (at < text.size()) {
        // Whole code points are decoded because some of the breaks take several bytes in UTF-8;
        // next then lies behind the full break.
        auto [codePoint, next] = Unicode::decodeCodePoint(text, at);
        if (breaks.find(codePoint) != std::u32string::npos) {
            if (at > start) lines.push_back(text.substr(start, at - start));
            start = next;
        }
        at = next;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Markdown makes checklists at the top level only: in a quote or a list its tasks are list items.
bool holdsChecklist(const Blocks& blocks) {
    return std::any_of(blocks.begin(), blocks.end(), [](const Block& block) { return block.is<ChecklistBlock>(); });
}

// Markdown makes dividers at the top level and in quotes.
bool holdsDivider(const Blocks& blocks) {
    return std::any_of(blocks.begin(), blocks.end(), [](const Block& block) {
        const auto* quote = block.as<QuoteBlock>();
        return block.is<DividerBlock>() || (quote && holdsDivider(quote->blocks));
    });
}

}  // namespace

// A loss is listed once however many blocks cause it, checklists ahead of dividers.
std::vector<std::string> ScriptWriter::losses(const Blocks& blocks) {
    std::vector<std::string> lost;
    if (holdsChecklist(blocks)) lost.emplace_back(checklistLoss);
    if (holdsDivider(blocks)) lost.emplace_back(dividerLoss);
    return lost;
}

fs::path ScriptWriter::supportDirectory() { return HomeFolder::supportFolder(); }

fs::path ScriptWriter::defaultBackupRoot() { return supportDirectory() / "backups"; }

fs::path ScriptWriter::defaultStateDatabaseURL() { return supportDirectory() / "state.sqlite"; }

// Looks at the first non-empty line alone: "\n# Plan" gives "Plan", while "## Plan" gives none. A
// line of "# " with nothing after it gives an empty title, which is not the same as none:
// markdownForCreate() then adds no heading.
std::optional<std::string> ScriptWriter::titleLine(std::string_view markdown) {
    auto lines = nonEmptyLines(markdown);
    if (lines.empty() || !lines.front().starts_with("# ")) return std::nullopt;
    return Unicode::trimWhiteSpace(lines.front().substr(2));
}

// The text's own title line wins over the title argument. Otherwise a heading goes on top: title
// "Plan" with text "milk" gives "# Plan", an empty line and "milk". A blank title is replaced by a
// fixed one, and blank text leaves the heading alone, so the result is never empty.
std::string ScriptWriter::markdownForCreate(std::string_view markdown, const std::optional<std::string>& title) {
    if (titleLine(markdown)) return std::string(markdown);
    std::string heading = Unicode::trimWhiteSpace(title.value_or(""));
    if (heading.empty()) heading = "未命名";
    if (Unicode::trimWhiteSpace(markdown).empty()) return "# " + heading + "\n";
    return "# " + heading + "\n\n" + std::string(markdown);
}

// The title argument that markdownForCreate() passes over because the text brings another title.
// Canonical comparison keeps an accented letter written as one code point or as two from counting
// as a difference.
std::optional<std::string> ScriptWriter::unusedTitle(std::string_view markdown, const std::optional<std::string>& title) {
    std::string given = Unicode::trimWhiteSpace(title.value_or(""));
    auto own = titleLine(markdown);
    if (given.empty() || !own || Unicode::canonicallyEqual(*own, given)) return std::nullopt;
    return given;
}

Blocks ScriptWriter::blocksForCreate(std::string_view markdown, const std::optional<std::string>& title) {
    return MarkdownParser::blocks(markdownForCreate(markdown, title));
}

void ScriptWriter::requireAppendText(std::string_view markdown) {
    if (Unicode::trimWhiteSpace(markdown).empty()) throw VelloranError::invalidArgument("追加的正文是空的");
}

void ScriptWriter::requireHeading(std::string_view heading) {
    if (!NoteSections::parsedHeading(heading)) throw VelloranError::invalidArgument("小节标题不能为空");
}

// Refuses blank section text with a message that depends on what is known of the section: `found`
// is absent when nobody has looked, true when the write would clear an existing section, and false
// when the section would be new.
void ScriptWriter::requireSectionText(std::string_view markdown, std::string_view heading, std::optional<bool> found) {
    if (!Unicode::trimWhiteSpace(markdown).empty()) return;
    const std::string said = "小节的正文是空的，没有写入";
    if (!found) throw VelloranError::invalidArgument(said + "。请给出小节的正文。");
    if (*found) throw VelloranError::invalidArgument(said + "：写进去会清掉这个小节原有的内容。");
    // A heading that cannot be parsed is quoted in the message as it was given.
    auto title = NoteSections::parsedHeading(heading);
    throw VelloranError::invalidArgument(said + "：笔记里还没有小节「" + (title ? title->text : std::string(heading)) +
                                         "」，新增它请给出小节的正文。");
}

void ScriptWriter::blockingSleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

ScriptWriter::ScriptWriter(std::shared_ptr<StoreReader> store, std::optional<fs::path> backupRoot,
                           std::shared_ptr<WriteSafetyReader> safetyReader)
    : ScriptWriter(std::make_shared<JXANoteBridge>(), std::move(store), backupRoot.value_or(defaultBackupRoot()),
                   std::move(safetyReader)) {}

// Without a safety reader of its own the writer uses the store for that. The fallback copies
// store_, so store_ has to be declared ahead of safetyReader_ in the class, as members are
// initialised in declaration order. With neither, checkWriteSafety() refuses every rewrite of a
// body.
ScriptWriter::ScriptWriter(std::shared_ptr<const NoteScriptBridge> bridge, std::shared_ptr<StoreReader> store,
                           fs::path backupRoot, std::shared_ptr<WriteSafetyReader> safetyReader, Clock& clock,
                           Sleep sleep)
    : bridge_(std::move(bridge)),
      store_(std::move(store)),
      safetyReader_(safetyReader ? std::move(safetyReader) : std::shared_ptr<WriteSafetyReader>(store_)),
      backupRoot_(std::move(backupRoot)),
      clock_(clock),
      sleep_(std::move(sleep)) {}

WriteResult ScriptWriter::create(const std::string& folder, const std::string& markdown,
                                 const std::optional<std::string>& title, bool createFolder) const {
    return logged([&] {
        // Folder and text are checked before the bridge is called, so a refused argument leaves
        // Notes untouched.
        auto components = destinationComponents(folder);
        auto blocks = blocksForCreate(markdown, title);
        if (blocks.empty()) throw VelloranError::invalidArgument("正文是空的");
        ScriptCommand command{ScriptCommand::Kind::create, std::nullopt, std::move(components),
                              NotesHTMLWriter::document(blocks), createFolder, false};
        try {
            // A new note has no UUID to hint at and no earlier body to back up.
            return WriteResult{settled(bridge_->perform(command), std::nullopt), std::nullopt};
        } catch (const ScriptProcess::EndedByQuit&) {
            // No note to look at: the one the script made, if it made one, is not known by any name yet.
            throw WriteAtQuit::maybeCreated(folder);
        }
    });
}

WriteResult ScriptWriter::append(const std::string& id, const std::string& markdown,
                                 const std::optional<Date>& expectedModified, bool allowShared) const {
    return logged([&] {
        requireAppendText(markdown);
        auto prepared = prepare(id, expectedModified, allowShared, BodyRewrite::yes);
        auto fragment = NotesHTMLWriter::html(MarkdownParser::blocks(markdown));
        // The fragment is joined to the HTML that prepare() read, so the existing body is not
        // rebuilt from blocks.
        return setBody(prepared, NoteSections::appending(fragment, prepared.current.html), allowShared);
    });
}

WriteResult ScriptWriter::upsertSection(const std::string& id, const std::string& heading, const std::string& markdown,
                                        const std::optional<Date>& expectedModified, bool allowShared) const {
    return logged([&] {
        requireHeading(heading);
        auto prepared = prepare(id, expectedModified, allowShared, BodyRewrite::yes);
        // Blocks are needed to find the section; they must describe the same version as
        // prepared.current, which setBody() names as the one it replaces.
        auto blocks = currentBlocks(prepared.current, prepared.target.meta);
        auto bounds = NoteSections::bounds(blocks, heading);
        std::optional<int64_t> existingLevel;
        // The level of the heading already in the note goes to sectionBlocks() along with the
        // heading asked for; it stays absent for a new section.
        if (bounds)
            if (const auto* found = blocks[bounds->start].as<HeadingBlock>()) existingLevel = found->level;
        auto section = NoteSections::sectionBlocks(heading, markdown, existingLevel);
        // A section not found goes to the end the way append() does it, without turning the rest
        // of the note into blocks and back.
        if (!bounds)
            return setBody(prepared, NoteSections::appending(NotesHTMLWriter::html(section), prepared.current.html),
                           allowShared);
        // The bounds are half-open. With six blocks, start 2 and end 4, blocks 0 and 1 are kept,
        // the new section takes the place of 2 and 3, and blocks 4 and 5 follow.
        Blocks rewritten(blocks.begin(), blocks.begin() + static_cast<ptrdiff_t>(bounds->start));
        rewritten.insert(rewritten.end(), section.begin(), section.end());
        rewritten.insert(rewritten.end(), blocks.begin() + static_cast<ptrdiff_t>(bounds->end), blocks.end());
        return setBody(prepared, NotesHTMLWriter::document(rewritten), allowShared);
    });
}

WriteResult ScriptWriter::replaceHTML(const std::string& id, const std::string& html,
                                      const std::optional<Date>& expectedModified, bool allowShared) const {
    return logged([&] {
        if (Unicode::trimWhiteSpace(html).empty()) throw VelloranError::invalidArgument("备份的正文是空的");
        // The HTML is written as given. The body it replaces is backed up by prepare() first, so a
        // restore can itself be undone from that backup.
        return setBody(prepare(id, expectedModified, allowShared, BodyRewrite::yes), html, allowShared);
    });
}

WriteResult ScriptWriter::move(const std::string& id, const std::string& folder,
                               const std::optional<Date>& expectedModified, bool allowShared, bool createFolder) const {
    return logged([&] {
        // Checked ahead of prepare(), so that a refused folder costs neither a read of the note
        // nor a backup.
        auto components = destinationComponents(folder);
        // Moving keeps the body as it is, so the content needs no safety check.
        auto prepared = prepare(id, expectedModified, allowShared, BodyRewrite::no);
        ScriptCommand command{ScriptCommand::Kind::move, prepared.target.scriptID, std::move(components), std::nullopt,
                              createFolder, allowShared};
        return change(prepared, command);
    });
}

void ScriptWriter::open(const std::string& id) const {
    logged([&] {
        // Showing a note changes nothing, so the scripting id is enough: prepare() with its checks
        // and backup is left out.
        auto target = resolve(id);
        bridge_->perform({ScriptCommand::Kind::show, target.scriptID, {}, std::nullopt, false, false});
    });
}

void ScriptWriter::showFolder(const std::string& folder) const {
    logged([&] {
        // Uses folderComponents() and not destinationComponents(): the trash is refused as a place
        // to put notes, but may be shown.
        bridge_->perform({ScriptCommand::Kind::showFolder, std::nullopt, folderComponents(folder), std::nullopt,
                          false, false});
    });
}

// Accepts a scripting id or a UUID. A scripting id works without a store, and the metadata is then
// absent; callers must allow for that. A UUID can be turned into the scripting id the bridge needs
// only by way of the store.
ScriptWriter::Resolved ScriptWriter::resolve(const std::string& id) const {
    std::string trimmed = Unicode::trimWhiteSpace(id);
    if (trimmed.empty()) throw VelloranError::invalidArgument("笔记 id 不能为空");
    if (trimmed.starts_with(coreDataPrefix)) {
        std::optional<NoteMeta> meta;
        if (store_) meta = store_->metaForScriptID(trimmed);
        return {trimmed, std::move(meta)};
    }
    if (!store_) throw VelloranError::notFound("笔记");
    auto meta = store_->metaForUUID(trimmed);
    if (!meta.ref.scriptID) throw VelloranError::readFailed("这条笔记没有 AppleScript id");
    // Copied out because meta itself is moved into the result.
    std::string scriptID = *meta.ref.scriptID;
    return {std::move(scriptID), std::move(meta)};
}

// The common start of every change to an existing note. The checks all come before the backup, so
// a refused change leaves no backup behind, and the backup comes before any command that changes
// the note, so a failed backup stops the change.
ScriptWriter::Prepared ScriptWriter::prepare(const std::string& id, const std::optional<Date>& expectedModified,
                                             bool allowShared, BodyRewrite rewrite) const {
    auto target = resolve(id);
    ScriptReply current;
    try {
        current = bridge_->perform({ScriptCommand::Kind::read, target.scriptID, {}, std::nullopt, false, allowShared});
    } catch (const ScriptProcess::EndedByQuit&) {
        // A read changes nothing.
        throw WriteAtQuit::untouched(target.meta ? target.meta->title : Unicode::trimWhiteSpace(id));
    }
    if (current.scriptID.empty()) throw VelloranError::notFound("笔记");
    if (current.isLocked) throw VelloranError::locked;
    if (current.isShared && !allowShared) throw VelloranError::sharedReadonly;

    // Notes and the store can lag behind each other, so the caller's expected date is judged
    // against both dates when both are known.
    std::vector<Date> seen{current.modified};
    if (target.meta) seen.push_back(target.meta->modified);
    WriteGuard::conflict(expectedModified, seen);

    if (rewrite == BodyRewrite::yes) checkWriteSafety(target, current);
    // Without metadata the UUID is unknown and the scripting id stands in for it.
    auto file = backup(current, target.meta ? target.meta->ref.uuid : current.scriptID);
    return {std::move(target), std::move(current), std::move(file)};
}

// Refuses whenever the content cannot be judged: no reader, a failed read and a finding all end in
// an exception, and a normal return means that the check found no reason against the write.
void ScriptWriter::checkWriteSafety(const Resolved& target, const ScriptReply& current) const {
    if (!safetyReader_) throw VelloranError::unsafeWrite({});
    Blocks blocks;
    try {
        // The date from the script's read is passed along, tying the blocks to the version that is
        // about to be replaced.
        blocks = safetyReader_->blocksForWrite(target.scriptID, current.modified);
    } catch (const VelloranError& error) {
        // These three codes already tell the caller why the write is refused. Other errors would
        // only say that reading failed, so they become an unsafe write without reasons.
        if (error.code == "CONFLICT" || error.code == "LOCKED" || error.code == "UNSAFE_WRITE") throw;
        throw VelloranError::unsafeWrite({});
    } catch (...) {
        throw VelloranError::unsafeWrite({});
    }
    auto reasons = WriteSafety::check(blocks);
    if (!reasons.empty()) throw VelloranError::unsafeWrite(WriteSafety::messages(reasons));
}

fs::path ScriptWriter::backup(const ScriptReply& current, const std::string& uuid) const {
    // `uuid` may hold a scripting id, passed by prepare() for want of metadata, or another string
    // that is no UUID; the backup then goes by the scripting id of the reply.
    const std::string& name = isUUIDString(uuid) ? uuid : current.scriptID;
    try {
        return NoteBackup::write(current.html, name, backupRoot_, clock_.now());
    } catch (const std::exception& error) {
        // The user has to know which folder to look at, and why it could not take the backup.
        throw NoteBackup::unwritable(backupRoot_, error);
    }
}

// Sends the whole new body, so callers must pass the complete HTML and not a fragment.
WriteResult ScriptWriter::setBody(const Prepared& prepared, std::string html, bool allowShared) const {
    ScriptCommand command{ScriptCommand::Kind::setBody, prepared.target.scriptID, {}, std::move(html), false,
                          allowShared};
    // The script refuses when the note changed after the read the new body was made from.
    command.expectedModified = prepared.current.modified;
    return change(prepared, command);
}

// Performs the prepared command and pairs the new metadata with the backup taken before it. When
// quitting stops the script, no reply says whether the change was made, so the outcome is worked
// out from the store.
WriteResult ScriptWriter::change(const Prepared& prepared, const ScriptCommand& command) const {
    auto hint = prepared.target.meta ? std::optional(prepared.target.meta->ref.uuid) : std::nullopt;
    try {
        return {settled(bridge_->perform(command), hint), prepared.backup};
    } catch (const ScriptProcess::EndedByQuit&) {
        // Notes takes a change whole or not at all: the store tells which, by the note's modification
        // date, which every change sets.
        const std::string& title = prepared.current.name;
        // Without a store, or without the date it showed before the change, there is nothing to
        // compare, and the user is told that the outcome is open.
        if (!store_ || !prepared.target.meta) throw WriteAtQuit::partly(title);
        std::optional<NoteMeta> now;
        try {
            now = store_->metaForUUID(prepared.target.meta->ref.uuid);
        } catch (const std::exception&) {
            throw WriteAtQuit::partly(title);
        }
        // Both dates come from the store, so they can be compared exactly. An unchanged date is
        // reported as an untouched note; a different one counts as success, answered with the
        // store's metadata without waiting in settled().
        if (now->modified == prepared.target.meta->modified) throw WriteAtQuit::untouched(title);
        Log::info("write", "退出时写入脚本被停止，笔记已经写入");
        return {*now, prepared.backup};
    }
}

// Waits until the store shows the version the script reported, polling until settleTimeout has
// passed. The answer is, in order of preference, the store's metadata of that version, the last
// older metadata it showed, and metadata made from the reply. A store that lags or fails does not
// turn a completed write into an error.
NoteMeta ScriptWriter::settled(const ScriptReply& reply, const std::optional<std::string>& uuidHint) const {
    if (store_) {
        auto withTags = [&](NoteMeta meta) {
            // The store's tags take precedence; the reply's HTML fills in when it has none.
            if (meta.tags.empty()) meta.tags = tagsOf(reply.html);
            return meta;
        };
        // Monotonic time keeps a change of the system clock from stretching or cutting the wait.
        auto deadline = clock_.monotonicNow() + Clock::seconds(settleTimeout);
        std::optional<NoteMeta> lastSeen;
        while (true) {
            std::optional<NoteMeta> seen;
            try {
                seen = store_->metaForScriptID(reply.scriptID);
            } catch (const std::exception& error) {
                // Notes has the change already: the write stands, answered from what is known.
                const auto* known = dynamic_cast<const VelloranError*>(&error);
                Log::error("write", "写入后读回失败，code={}", known ? known->code : "READ_FAILED");
                break;
            }
            // The row key alone finds a note in whatever database the store reads: one of another store
            // is another note, and waiting does not make it this one.
            if (seen && !namesSameNote(*seen, reply.scriptID)) {
                Log::error("write", "写入后读回的是另一个备忘录数据库里的笔记，按备忘录的回复作答");
                break;
            }
            if (seen) {
                // The store can still hold the version from before the write, so finding the note
                // is not enough: its date has to match the reply's.
                if (WriteGuard::sameModification(seen->modified, reply.modified)) return withTags(std::move(*seen));
                // Kept in case the time runs out. A note not seen at all, as a new one may be at
                // first, leaves this unset and the loop goes on.
                lastSeen = std::move(seen);
            }
            // Tested after the read, so the store is asked at least once. With a timeout of 2
            // seconds, polls every 0.5 seconds and reads that take no time, it is asked at 0, 0.5,
            // 1, 1.5 and 2.
            if (clock_.monotonicNow() >= deadline) break;
            sleep_(settlePollInterval);
        }
        if (lastSeen) return withTags(std::move(*lastSeen));
    }
    // The hint may be a string that is no UUID; it is then dropped, and the note goes by its
    // scripting id.
    return synthetic(reply, uuidHint && isUUIDString(*uuidHint) ? uuidHint : std::nullopt);
}

// Prefers the store's blocks, but just when the store's date matches that of the script's read:
// blocks of an older version would bring back old text when the note is written.
Blocks ScriptWriter::currentBlocks(const ScriptReply& current, const std::optional<NoteMeta>& meta) const {
    if (meta && store_ && WriteGuard::sameModification(current.modified, meta->modified)) {
        try {
            auto stored = store_->note(meta->ref.uuid);
            // An empty list is not taken as an empty note; the HTML decides instead.
            if (!stored.blocks.empty()) return std::move(stored.blocks);
        } catch (...) {
            // The note's HTML serves as well.
        }
    }
    // This HTML comes from the same read as current.modified, so the blocks belong to the version
    // that setBody() expects to replace.
    return NoteContent::fillingTables(NotesHTML::blocks(current.html), current.html);
}

}  // namespace velloran
