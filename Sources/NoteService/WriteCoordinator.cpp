#include "NoteService/WriteCoordinator.h"

#include <algorithm>
#include <iterator>
#include <ranges>
#include <string_view>
#include <vector>

#include "IPC/IPCFailure.h"
#include "NoteKitCore/Document/FrontMatter.h"
#include "NoteKitCore/Document/MarkdownParser.h"
#include "NoteKitCore/Document/NoteSections.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "NoteKitCore/Document/WriteSafety.h"
#include "NoteKitCore/Scripting/WriteRoute.h"
#include "NoteKitCore/Writing/ScriptWriter.h"
#include "NoteService/SkillNote.h"
#include "Platform/UUID.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

IPCFailure unsafeWrite(const std::vector<std::string>& reasons) {
    VelloranError error = VelloranError::unsafeWrite(reasons);
    return {error.code, error.message};
}

// What the text of a write gives no write to make of is refused before the target is looked at: a
// target that could not be rewritten would hide the argument's fault behind its own.
void refuseWrongArguments(WriteMethod method, const IPCParams& params) {
    try {
        if (method == WriteMethod::append) ScriptWriter::requireAppendText(params.markdown.value_or(""));
        if (method == WriteMethod::upsertSection) ScriptWriter::requireHeading(params.heading.value_or(""));
        if (params.markdownFolder && !params.markdownFolder->starts_with('/'))
            throw VelloranError::invalidArgument("markdownFolder 要写文件夹的完整路径（收到“" +
                                                 Unicode::abridged(*params.markdownFolder) + "”）。");
    } catch (const VelloranError& error) {
        throw IPCFailure(error.code, error.message);
    }
}

bool isSkillsFolder(const std::optional<std::string>& folder) {
    if (!folder) return false;
    std::vector<std::string> names;
    for (const auto& name : std::views::split(std::string_view(*folder), '/'))
        names.push_back(Unicode::trimWhiteSpace(std::string_view(name.begin(), name.end())));
    const size_t count = names.size();
    return count >= 2 && names[count - 1] == "Skills" && (names[count - 2] == "Quorvel" || names[count - 2] == "Velloran");
}

// Markdown as editors save it. A byte-order mark is no text. A front matter holds the file's settings:
// a note made in a skills folder keeps them as lines of text, the way a skill note holds them (read as
// Markdown, the "---" lines would be dividers, which Notes does not keep, and the settings a heading, and
// the skill would run on its defaults); any other write leaves them out, a new note without a title line
// of its own taking the front matter's title. Returns what the caller is told of the front matter.
std::optional<std::string> readingFileStart(IPCParams& params, WriteMethod method) {
    if (!params.markdown) return std::nullopt;
    if (method == WriteMethod::create && isSkillsFolder(params.folder)) {
        params.markdown = SkillNote::noteMarkdown(FrontMatter::withoutByteOrderMark(*params.markdown));
        return std::nullopt;
    }
    auto split = FrontMatter::split(*params.markdown);
    params.markdown = std::move(split.body);
    if (!split.found) return std::nullopt;
    bool titleUsed = false;
    if (method == WriteMethod::create && split.title) {
        if (auto own = ScriptWriter::titleLine(*params.markdown)) {
            titleUsed = Unicode::canonicallyEqual(*own, *split.title);
        } else if (Unicode::trimWhiteSpace(params.title.value_or("")).empty()) {
            params.title = split.title;
            titleUsed = true;
        }
    }
    return FrontMatter::notice(split, titleUsed);
}

// A blank section is refused with what it would do to the note read: clear the section it has, or add a
// heading with nothing under it.
void refuseBlankSection(const IPCParams& params, const std::optional<NoteDoc>& note) {
    const std::string heading = params.heading.value_or("");
    std::optional<bool> found;
    if (note) found = NoteSections::bounds(note->blocks, heading).has_value();
    try {
        ScriptWriter::requireSectionText(params.markdown.value_or(""), heading, found);
    } catch (const VelloranError& error) {
        throw IPCFailure(error.code, error.message);
    }
}

// Pictures the Markdown names by paths relative to the folder it was read in are named by their whole
// paths before any channel reads it: the application runs in a folder of its own.
IPCParams withPicturesFound(IPCParams params) {
    if (params.markdown && params.markdownFolder)
        params.markdown = MarkdownParser::resolvingPictures(*params.markdown, *params.markdownFolder);
    return params;
}

// A numbered list appended right below the one that ends the note, its first number the next of that
// list ("5. 出锅" after four steps), goes on with it rather than standing as numbered text.
IPCParams joiningNumberedList(IPCParams params, const std::optional<NoteDoc>& note, WriteTargetReading* reader) {
    if (!note || note->blocks.empty() || !params.markdown || !reader) return params;
    const auto* list = note->blocks.back().as<ListBlock>();
    if (!list || list->kind != ListKind::numbered) return params;
    auto joined = MarkdownParser::continuingList(*params.markdown, static_cast<int>(list->items.size()) + 1);
    if (joined != *params.markdown && reader->endsWithLastBlock(*note)) params.markdown = std::move(joined);
    return params;
}

}  // namespace

WriteCoordinator::WriteCoordinator(TargetReaderSource targetReader, std::function<bool()> editorAvailable,
                                   std::function<bool()> nativeWritesEnabled,
                                   std::shared_ptr<NativeWriting> nativeWriter,
                                   std::shared_ptr<BackgroundWriting> backgroundWriter,
                                   std::function<void(const std::string&)> afterWrite,
                                   std::function<bool()> isReadOnly)
    : targetReader_(std::move(targetReader)),
      editorAvailable_(std::move(editorAvailable)),
      nativeWritesEnabled_(std::move(nativeWritesEnabled)),
      nativeWriter_(std::move(nativeWriter)),
      backgroundWriter_(std::move(backgroundWriter)),
      afterWrite_(std::move(afterWrite)),
      isReadOnly_(std::move(isReadOnly)) {}

IPCResult WriteCoordinator::run(IPCMethod method, const IPCParams& request) const {
    // Checked before routing: a write the editor makes never passes the note service's own check.
    if (IPCMethods::changesNotes(method) && isReadOnly_()) throw IPCFailure::readOnly();

    auto writeMethod = writeMethodForIPCMethodName(toString(method));
    if (!writeMethod) return background(method, request, nullptr);
    IPCParams params = request;
    auto frontMatter = readingFileStart(params, *writeMethod);
    refuseWrongArguments(*writeMethod, params);
    params = withPicturesFound(std::move(params));
    const Target target = readTarget(params);
    if (*writeMethod == WriteMethod::upsertSection) refuseBlankSection(params, target.document);
    if (*writeMethod == WriteMethod::append && !params.interactive.value_or(false))
        params = joiningNumberedList(std::move(params), target.document, target.reader.get());
    IPCResult result = routed(method, params, *writeMethod, target);
    if (!result.note) return result;
    // The note cannot keep all that Markdown says: the caller hears what it lost, as a reader would.
    auto conversion = MarkdownParser::convert(params.markdown.value_or(""));
    result.note->lossy = std::move(conversion.lossy);
    if (frontMatter) result.note->lossy.insert(result.note->lossy.begin(), *frontMatter);
    if (result.note->channel == toString(WriteChannel::background))
        std::ranges::move(ScriptWriter::losses(conversion.blocks), std::back_inserter(result.note->lossy));
    if (auto tags = storedTags(result.note->uuid)) result.note->tags = std::move(*tags);
    if (auto title = ScriptWriter::unusedTitle(params.markdown.value_or(""), params.title); title && *writeMethod == WriteMethod::create) {
        // The text's own title line names the note: the caller hears that the title given was not used.
        std::string unused = "正文第一行已是标题，笔记用了它，没有用给出的标题“" + Unicode::abridged(*title) + "”。";
        result.notice = result.notice ? *result.notice + "\n" + unused : unused;
    }
    return result;
}

IPCResult WriteCoordinator::routed(IPCMethod method, const IPCParams& params, WriteMethod writeMethod,
                                   const Target& target) const {
    const std::string markdown = params.markdown.value_or("");
    // A target that cannot be read counts as a safe one: the background channel reads and checks the note
    // again before it rewrites anything.
    const auto reasons = target.document ? WriteSafety::messages(WriteSafety::check(target.document->blocks))
                                         : std::vector<std::string>{};
    const bool interactive = params.interactive.value_or(false);
    const bool nativeWritesEnabled = nativeWritesEnabled_();
    const bool editorAvailable = editorAvailable_();
    const auto plan = WriteRoute::plan(
        {writeMethod, interactive, markdown, nativeWritesEnabled, editorAvailable, !reasons.empty()});

    const std::string fallbackNotice(NativeWritePolicy::backgroundFallbackNotice);
    switch (plan) {
        case WriteRoute::Plan::rejectUnsafe:
            throw unsafeWrite(reasons);
        case WriteRoute::Plan::background: {
            bool notice = WriteRoute::needsBackgroundFallbackNotice(markdown, writeMethod);
            return background(method, params, notice ? &fallbackNotice : nullptr);
        }
        case WriteRoute::Plan::native:
            break;
    }

    if (!nativeWriter_) {
        if (!reasons.empty()) throw unsafeWrite(reasons);
        throw IPCFailure(VelloranError::editorUnavailable.code, "编辑增强没有准备好。");
    }
    IPCResult result;
    try {
        result = nativeWriter_->run(method, params, nativeTimeout);
    } catch (const IPCFailure& failure) {
        if (failure.code != VelloranError::editorUnavailable.code) throw;
        // The editor took nothing: the background may write instead, but only to a safe target.
        if (!reasons.empty()) throw unsafeWrite(reasons);
        return background(method, params, &fallbackNotice);
    }
    if (!result.note) return result;
    // The editor answers once Notes has stored the write: a search right after the answer finds it.
    refreshIndex(*result.note);
    if (!result.note->channel) result.note->channel = std::string(toString(WriteChannel::native));
    return result;
}

void WriteCoordinator::refreshIndex(const IPCNote& note) const {
    // A note the database did not show yet carries its scripting id in place of a UUID; the index
    // keeps notes by UUID only.
    if (isUUIDString(note.uuid)) afterWrite_(note.uuid);
}

IPCResult WriteCoordinator::background(IPCMethod method, const IPCParams& params,
                                       const std::string* extraNotice) const {
    IPCResult result = backgroundWriter_->write(method, params);
    if (!result.note) return result;
    IPCNote& note = *result.note;
    refreshIndex(note);
    if (!note.channel) note.channel = std::string(toString(WriteChannel::background));
    if (extraNotice && !note.notice) note.notice = *extraNotice;
    return result;
}

std::optional<std::vector<std::string>> WriteCoordinator::storedTags(const std::string& uuid) const {
    // The writers answer with the database's row of the note, which holds no tags: Notes keeps them in
    // the body. A note the database does not show yet keeps the tags its writer gave.
    if (!isUUIDString(uuid)) return std::nullopt;
    try {
        auto reader = targetReader_();
        if (!reader) return std::nullopt;
        return reader->document(uuid).meta.tags;
    } catch (...) {
        return std::nullopt;
    }
}

WriteCoordinator::Target WriteCoordinator::readTarget(const IPCParams& params) const {
    Target target;
    if (!params.id || params.id->empty()) return target;
    try {
        target.reader = targetReader_();
        if (target.reader) target.document = target.reader->document(*params.id);
    } catch (...) {
        target.document.reset();
    }
    return target;
}

}  // namespace velloran
