#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <set>

#include "IPC/IPC.h"
#include "IPC/IPCFailure.h"
#include "IPC/NulCharacters.h"
#include "IPC/RequestStop.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "NoteService/NoteRendering.h"
#include "NoteService/NoteService.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

constexpr size_t manyNotesLimit = 50;
// Characters of a tag a search filters by: far past any tag Notes makes, and well within the longest
// pattern the index's filter takes.
constexpr size_t longestTag = 1000;
// Characters of a search text: a long page pasted whole to find its note fits. Taking a text apart costs
// time with each character, and a search must end within a second.
constexpr size_t longestQuery = 10'000;
// Folders or tags named in a refusal; a longer list is cut with a count.
constexpr size_t namedLimit = 20;
constexpr double automationProbeTimeout = 5;

IPCFolder ipcFolder(const FolderInfo& folder) {
    IPCFolder out{folder.name, folder.noteCount, {}};
    for (const auto& child : folder.children) out.children.push_back(ipcFolder(child));
    return out;
}

// Folder paths as a caller names them, each once, sorted as file names are.
std::vector<std::string> sortedPaths(const std::vector<std::string>& folders) {
    std::set<std::string> unique(folders.begin(), folders.end());
    std::vector<std::string> sorted(unique.begin(), unique.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
        return Unicode::localizedStandardCompare(a, b) < 0;
    });
    return sorted;
}

// Names as a refusal lists them, the first few with the count of all.
std::string namedList(const std::vector<std::string>& names) {
    std::string list;
    for (size_t i = 0; i < names.size() && i < namedLimit; ++i) list += (i ? "、" : "") + names[i];
    if (names.size() > namedLimit) list += fmt::format(" 等 {} 个", names.size());
    return list;
}

// The refusal of a folder that is not there, with the folders that are.
VelloranError unknownFolder(const std::string& folder, const FolderLookup& found) {
    auto paths = sortedPaths(found.folders);
    std::string message = "找不到文件夹“" + Unicode::abridged(folder) + "”。";
    message += paths.empty() ? "备忘录里还没有文件夹。" : "现有的文件夹：" + namedList(paths) + "。";
    return VelloranError("NOT_FOUND", message);
}

// A tag that no note has would only find nothing, as a search with no match does: it is refused with
// the tags there are, most used first. Letter case and normalisation forms do not tell tags apart here,
// so that a tag the filter takes is never called missing.
void refuseUnknownTag(const std::string& tag, const std::vector<TagCount>& tags) {
    auto key = [](std::string_view name) { return Unicode::lowercased(Unicode::nfc(name)); };
    std::vector<std::string> names;
    for (const auto& known : tags) {
        if (key(known.name) == key(tag)) return;
        names.push_back(known.name);
    }
    std::string message = "找不到标签“" + Unicode::abridged(tag) + "”。";
    message += names.empty() ? "笔记里还没有标签。" : "现有的标签：" + namedList(names) + "。";
    throw VelloranError("NOT_FOUND", message);
}

// A folder a note is written into must be one the library lists: Notes would take its trash as well,
// and a note put there is gone for every reader; a folder Notes is to make must not lead there either.
// Without the database, Notes alone says what is there.
void requireWritableFolder(const std::string& folder, bool createFolder, NoteLibrary* library) {
    if (!library) return;
    auto found = library->lookUpFolder(folderPathComponents(folder));
    if (createFolder && found.intoTrash)
        throw VelloranError::invalidArgument("文件夹“" + Unicode::abridged(folder) +
                                             "”会落进“最近删除”，放进去的笔记就被删除了，没有写入。");
    if (!createFolder && !found.listed) throw unknownFolder(folder, found);
}

const std::string& requiredID(const IPCParams& params) {
    if (!params.id) throw VelloranError::invalidArgument("缺少笔记 id。");
    return *params.id;
}

// A folder given for a write, trimmed; an absent or blank one is refused, as is one of slashes alone,
// which names no folder either.
std::string requiredFolder(const IPCParams& params) {
    std::string folder = Unicode::trimSpaceAndLines(params.folder.value_or(""));
    if (folderPathComponents(folder).empty()) throw VelloranError::invalidArgument("文件夹不能为空。");
    return folder;
}

// Quotes around a whole search text ask for that phrase, as in a web search: they are not looked for
// themselves. None when the text is not quoted.
std::optional<std::string> quotedPhrase(const std::string& text) {
    std::string trimmed = Unicode::trimSpaceAndLines(text);
    for (auto [open, close] : {std::pair<std::string_view, std::string_view>{"\"", "\""}, {"“", "”"}})
        if (trimmed.size() >= open.size() + close.size() && trimmed.starts_with(open) && trimmed.ends_with(close))
            return trimmed.substr(open.size(), trimmed.size() - open.size() - close.size());
    return std::nullopt;
}

// The Markdown of a write, read where it lies: a note's body is not copied while the service lock is held.
const std::string& markdownOf(const IPCParams& params) {
    static const std::string none;
    return params.markdown ? *params.markdown : none;
}

// Whether the text holds nothing but spaces and line breaks; read no further than its first other character,
// and not copied.
bool isBlank(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        auto [c, next] = Unicode::decodeCodePoint(text, at);
        if (!Unicode::isSpaceOrLine(c)) return false;
        at = next;
    }
    return true;
}

IPCResult noteResult(IPCNote note) {
    IPCResult result;
    result.note = std::move(note);
    return result;
}

}  // namespace

NoteService::Dispatched NoteService::dispatch(IPCMethod method, const IPCParams& params) {
    if (IPCMethods::changesNotes(method)) checkWritable();
    switch (method) {
        case IPCMethod::listFolders: {
            IPCResult result;
            result.folders.emplace();
            for (const auto& folder : libraryOrFail()->folderTree()) result.folders->push_back(ipcFolder(folder));
            return result;
        }
        case IPCMethod::search: return search(params);
        case IPCMethod::get:
            NoteRendering::formatWord(params.format);
            return NoteRendering::ReadNotes{{stored(requiredID(params))}, params.format, false, std::nullopt,
                                            params.part.value_or(1)};
        case IPCMethod::getMany: {
            if (!params.ids) throw VelloranError::invalidArgument("缺少 ids：要读取的笔记 id 列表。");
            NoteRendering::formatWord(params.format);
            const auto& ids = *params.ids;
            if (ids.size() > manyNotesLimit) throw VelloranError::invalidArgument("一次最多读取 50 条笔记。");
            NoteRendering::ReadNotes read{{}, params.format, true};
            for (const auto& id : ids) read.notes.push_back(stored(id));
            return read;
        }
        case IPCMethod::current:
            NoteRendering::formatWord(params.format);
            // Notes is asked which note is selected, by script.
            return Unlocked([this, format = params.format] {
                auto [note, notice] = currentNote();
                return NoteRendering::rendered({{std::move(note)}, format, false, std::move(notice)});
            });
        case IPCMethod::create: {
            auto commands = commandsOrFail();
            std::string folder = requiredFolder(params);
            if (isBlank(markdownOf(params)) && isBlank(params.title.value_or("")))
                throw VelloranError::invalidArgument("新笔记的正文（markdown）和标题（title）都是空的，没有新建。");
            const bool createFolder = params.createFolder.value_or(false);
            requireWritableFolder(folder, createFolder, library().get());
            // Notes made in one folder one after another: a folder to make is made once.
            return inTurn(
                "folder " + folder,
                [this, commands, folder, &params, createFolder] {
                    try {
                        return commands->create(folder, markdownOf(params), params.title, createFolder);
                    } catch (const VelloranError& error) {
                        throw namedFolderMissing(error, folder);
                    }
                },
                [this](IPCResult& result, const NoteMeta& created) { result.notice = sameTitleNotice(created); });
        }
        case IPCMethod::createFromTemplate:
            throw VelloranError::invalidArgument("模板新建需要正在运行的 Quorvel 桌面 App。");
        case IPCMethod::append: {
            auto commands = commandsOrFail();
            std::string target = writeID(requiredID(params));
            return inTurn(target, [commands, target, &params] {
                return commands->append(target, markdownOf(params), params.expectedModified);
            });
        }
        case IPCMethod::upsertSection: {
            auto commands = commandsOrFail();
            const auto& id = requiredID(params);
            if (!params.heading) throw VelloranError::invalidArgument("缺少小节标题。");
            std::string target = writeID(id);
            return inTurn(target, [commands, target, &params] {
                return commands->upsertSection(target, *params.heading, markdownOf(params), params.expectedModified);
            });
        }
        case IPCMethod::move: {
            auto commands = commandsOrFail();
            const auto& id = requiredID(params);
            std::string folder = requiredFolder(params);
            requireWritableFolder(folder, false, library().get());
            std::string target = writeID(id);
            return inTurn(target, [this, commands, target, folder] {
                try {
                    return commands->move(target, folder);
                } catch (const VelloranError& error) {
                    throw namedFolderMissing(error, folder);
                }
            });
        }
        case IPCMethod::open: {
            auto commands = commandsOrFail();
            return Unlocked([commands, target = writeID(requiredID(params))] {
                commands->open(target);
                IPCResult result;
                result.ok = true;
                return result;
            });
        }
        case IPCMethod::listTags: {
            if (!indexUsable()) throw stateUnavailable();
            IPCResult result;
            result.tags.emplace();
            if (indexHoldsReplacedLibrary()) {
                result.notice = std::string(indexOfReplacedLibraryNotice);
                return result;
            }
            for (const auto& tag : searchStore_->tagCounts()) result.tags->push_back(IPCTag{tag.name, tag.count});
            return result;
        }
        case IPCMethod::listSkills: {
            // Said with the list: a skill that was not read as written shows nothing wrong in it.
            auto unused = syncSkillsLocked();
            IPCResult result;
            result.skills = listedSkills();
            if (!unused.empty()) result.notice = fmt::format("{}", fmt::join(unused, "\n"));
            return result;
        }
        case IPCMethod::runSkill: throw VelloranError::invalidArgument("Skill 执行不能在持有锁时开始。");
        case IPCMethod::publish: throw VelloranError::invalidArgument("发布不能在持有锁时开始。");
        case IPCMethod::status: return statusResult("尚未检测");
        case IPCMethod::setReadOnly:
            if (!params.readOnly) throw VelloranError::invalidArgument("缺少 readOnly。");
            updateReadOnly_(*params.readOnly);
            return statusResult("尚未检测");
        case IPCMethod::checkAutomation:
            return Unlocked([this] {
                bool allowed = automationProbe_(automationProbeTimeout);
                std::lock_guard guard(lock_);
                return statusResult(allowed ? "已授权" : "未授权或超时");
            });
        case IPCMethod::labRun: throw VelloranError::invalidArgument("实机测试入口未启用。");
    }
    throw VelloranError::invalidArgument("未知的请求。");
}

NoteService::Unlocked NoteService::inTurn(std::string key, std::function<WriteResult()> write,
                                         std::function<void(IPCResult&, const NoteMeta&)> finish) {
    return [this, key = std::move(key), write = std::move(write), finish = std::move(finish)] {
        auto turn = writeOrder_.take(key);
        // A write whose client left while it waited is not made.
        RequestStop::check();
        WriteResult written = write();
        std::lock_guard guard(lock_);
        written.meta = rememberWritten(std::move(written.meta));
        auto result = noteResult(NoteRendering::metadataNote(written.meta));
        if (finish) finish(result, written.meta);
        return result;
    };
}

// Notes only says that a folder is missing; the user hears which, and what there is.
VelloranError NoteService::namedFolderMissing(const VelloranError& error, const std::string& folder) const {
    auto library = this->library();
    if (error != VelloranError::notFound("文件夹") || !library) return error;
    return unknownFolder(folder, library->lookUpFolder({}));
}

// A title that other notes have too names none of them any more: the one created is kept, and its
// creator told.
std::optional<std::string> NoteService::sameTitleNotice(const NoteMeta& created) const {
    auto notes = library();
    if (!notes || created.title.empty()) return std::nullopt;
    auto others = notes->metasTitled(created.title);
    std::erase_if(others, [&](const NoteMeta& meta) {
        return Unicode::lowercased(meta.ref.uuid) == Unicode::lowercased(created.ref.uuid);
    });
    if (others.empty()) return std::nullopt;
    return "已有 " + std::to_string(others.size()) + " 条笔记也叫“" + created.title + "”，按标题找它时要改用 UUID。";
}

IPCResult NoteService::search(const IPCParams& params) {
    if (!indexUsable()) throw stateUnavailable();
    // Without the Notes database the index is not kept in step with it: an answer would look complete.
    libraryOrFail();
    SearchQuery query;
    if (params.dateField) {
        auto field = parseDateField(*params.dateField);
        if (!field) throw VelloranError::invalidArgument("dateField 只能是 modified 或 created。");
        query.dateField = *field;
    }
    // A negative count is a caller's mistake, not a wish for nothing; above the most, the most is served.
    if (params.limit && *params.limit < 0)
        throw VelloranError::invalidArgument(fmt::format("limit 不能是负数（收到 {}），要 0 到 {}。", *params.limit, IPC::searchLimitMax));
    query.limit = std::min(params.limit.value_or(IPC::searchLimitDefault), IPC::searchLimitMax);
    // Short queries, which the full-text engine does not serve, are refused alike, so that a text gets
    // one answer whatever its length.
    NulCharacters::refuse("query", params.query);
    if (params.query)
        if (size_t length = Unicode::characterCount(*params.query); length > longestQuery)
            throw VelloranError::invalidArgument(fmt::format("搜索词最多 {} 个字（收到 {} 个）。", longestQuery, length));
    auto phrase = params.query ? quotedPhrase(*params.query) : std::nullopt;
    query.query = phrase ? phrase : params.query;
    // A blank text would count as none, and every note would seem to match it.
    if (query.query && Unicode::trimSpaceAndLines(*query.query).empty())
        throw VelloranError::invalidArgument("搜索词是空的。只按文件夹、标签或日期筛选时不要给搜索词。");
    query.folder = params.folder;
    // Callers name a folder by its path joined with "/"; the index keeps paths in a form of its own.
    if (params.folder) {
        auto components = folderPathComponents(*params.folder);
        // A blank folder would drop the filter, and every note would seem to be in it.
        if (components.empty()) throw VelloranError::invalidArgument("文件夹不能为空。");
        // A folder that is not there would only find nothing, as a search with no match does.
        auto found = libraryOrFail()->lookUpFolder(components);
        if (!found.listed) throw unknownFolder(*params.folder, found);
        query.folder = SearchQuery::folderFilter(components);
    }
    if (params.tag)
        if (size_t length = Unicode::characterCount(*params.tag); length > longestTag)
            throw VelloranError::invalidArgument(fmt::format("标签最多 {} 个字（收到 {} 个）。", longestTag, length));
    query.tag = params.tag;
    query.since = params.since;
    query.until = params.until;
    query.sort = SearchQuery::Sort::relevance;
    IPCResult result;
    result.notes.emplace();
    if (indexHoldsReplacedLibrary()) {
        result.notice = std::string(indexOfReplacedLibraryNotice);
        return result;
    }
    std::vector<SearchHit> hits;
    std::optional<std::string> wordsNotice;
    try {
        hits = searchStore_->search(query, RequestStop::requested);
        // The whole text is one phrase; of a text of several words that no note holds, the notes that hold
        // each of its words are what its searcher is after. A text in quotes asks for the phrase alone.
        if (hits.empty() && query.query && !phrase) {
            std::string whole = "没有笔记含有完整的“" + Unicode::abridged(Unicode::trimWhiteSpace(*query.query)) + "”";
            if (size_t words = SearchIndex::words(*query.query).size(); words > SearchIndex::mostWords) {
                wordsNotice = fmt::format("{}。按每个词分开找最多 {} 个词，这段搜索词有 {} 个，没有分开找。", whole,
                                          SearchIndex::mostWords, words);
            } else {
                hits = searchStore_->searchEveryWord(query, RequestStop::requested);
                if (!hits.empty()) wordsNotice = whole + "，下面是含有其中每个词的笔记。";
            }
        }
    } catch (const SearchStopped&) {
        throw RequestStop::clientGone();
    }
    // Only an index in step with the library tells that no note has the tag.
    if (hits.empty() && query.tag && !indexProgress_.notice()) refuseUnknownTag(*query.tag, searchStore_->tagCounts());
    for (const auto& hit : hits) {
        IPCNote note = NoteRendering::metadataNote(hit.meta);
        note.snippet = hit.snippet;
        result.notes->push_back(std::move(note));
    }
    // Hits come from the index, which may not hold every note yet.
    result.notice = indexProgress_.notice();
    if (wordsNotice) result.notice = result.notice ? *wordsNotice + *result.notice : *wordsNotice;
    return result;
}

IPCResult NoteService::statusResult(const std::string& automation) {
    IPCStatus status;
    status.version = std::string(IPC::appVersion);
    status.appRunning = true;
    status.databaseReadable = databaseReadable();
    if (!status.databaseReadable) {
        try {
            libraryOrFail();
        } catch (const VelloranError& error) {
            status.databaseProblem = error.message;
        }
    }
    status.automation = automation;
    status.indexCount = indexCount();
    status.readOnly = isReadOnly_();
    status.cardBrowserRunning = cards_.browsersRunning();
    // The index cannot catch up before the state database is back: that is what the user hears.
    status.stateProblem = stateRefusal();
    IPCResult result;
    result.notice = status.stateProblem ? std::nullopt : indexProgress_.notice();
    result.status = std::move(status);
    if (indexUsable() && searchStore_->fillingTables()) {
        std::string filling = "索引正在补建旧索引缺少的表，搜索照常可用，只是可能慢一些。";
        result.notice = result.notice ? *result.notice + filling : filling;
    }
    return result;
}

void NoteService::checkWritable() const {
    if (isReadOnly_()) throw VelloranError::readOnlyMode;
}

std::shared_ptr<NoteCommands> NoteService::commandsOrFail() const {
    auto commands = this->commands();
    if (!commands) throw VelloranError::permissionAutomation;
    return commands;
}

void NoteService::refuseUnwritableFolder(const IPCParams& params) {
    try {
        std::lock_guard guard(lock_);
        requireWritableFolder(requiredFolder(params), false, library().get());
    } catch (const VelloranError& error) {
        throw IPCFailure(error.code, error.message);
    }
}

std::vector<std::string> NoteService::folderPaths() {
    FolderLookup found;
    {
        std::lock_guard guard(lock_);
        auto library = this->library();
        if (!library) return {};
        try {
            found = library->lookUpFolder({});
        } catch (...) {
            return {};
        }
    }
    return sortedPaths(found.folders);
}

}  // namespace velloran
