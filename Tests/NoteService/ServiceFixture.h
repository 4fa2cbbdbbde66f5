#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "IPC/IPCFailure.h"
#include "LLMKit/HTTPLLMClient.h"
#include "NoteKitCore/Document/NoteContent.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "NoteService/NoteService.h"
#include "NotesSim/LibraryWriter.h"
#include "Platform/Log.h"
#include "Platform/Unicode.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/ScopedEnv.h"
#include "Tests/Support/ScratchFolder.h"

namespace velloran {

inline void PrintTo(const IPCFailure& failure, std::ostream* out) { *out << failure.description(); }
inline void PrintTo(const IndexSyncResult& result, std::ostream* out) {
    *out << "{updated " << result.updated << ", removed " << result.removed << ", failed " << result.failed << "}";
}

// A stored note body, one paragraph per line, each a run of its own.
inline ParsedNote body(const std::vector<std::string>& paragraphs) {
    ParsedNote note;
    for (const auto& paragraph : paragraphs) {
        note.text += paragraph + "\n";
        note.runs.push_back({.length = static_cast<int64_t>(Unicode::utf16Length(paragraph) + 1)});
    }
    return note;
}

// A date as a list of notes of one title shows it: to the minute, in the local time zone.
inline std::string localMinute(Date date) {
    auto f = date.localFields();
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", f.year, f.month, f.day, f.hour, f.minute);
    return text;
}

class FakeSecretStore : public SecretStore {
public:
    void set(const std::string& secret, const std::string& account) override {
        std::lock_guard guard(mutex_);
        if (storeFailure) throw *storeFailure;
        secrets_[account] = secret;
    }
    std::optional<std::string> get(const std::string& account) override {
        std::lock_guard guard(mutex_);
        if (failure) throw *failure;
        auto found = secrets_.find(account);
        if (found == secrets_.end()) return std::nullopt;
        return found->second;
    }
    void remove(const std::string& account) override {
        std::lock_guard guard(mutex_);
        secrets_.erase(account);
    }

    // What reads, and what stores, fail with.
    std::optional<VelloranError> failure;
    std::optional<VelloranError> storeFailure;

private:
    std::mutex mutex_;
    std::map<std::string, std::string> secrets_;
};

// Notes' selection: a note to report as selected, and notes to answer reads by scripting id with.
class FakeSelection : public NoteSelection {
public:
    ScriptNote current() override {
        std::lock_guard guard(mutex_);
        if (!selected) throw VelloranError("NOT_FOUND", "找不到当前笔记。");
        return *selected;
    }
    NoteDoc document(const ScriptNote& from, const std::optional<std::string>& uuid) override {
        NoteDoc doc;
        doc.meta.ref = NoteRef{uuid.value_or(""), std::nullopt, from.scriptID};
        doc.meta.title = from.name;
        doc.meta.folderPath = from.folderPath;
        doc.meta.created = from.created;
        doc.meta.modified = from.modified;
        doc.meta.isLocked = from.isLocked;
        doc.meta.isShared = from.isShared;
        doc.blocks = NoteContent::blocks(from.html);
        return doc;
    }
    std::vector<NoteDoc> documents(const std::vector<std::string>& scriptIDs) override {
        std::lock_guard guard(mutex_);
        requested.push_back(scriptIDs);
        std::vector<NoteDoc> out;
        for (const auto& id : scriptIDs)
            if (auto found = byScriptID.find(id); found != byScriptID.end()) out.push_back(found->second);
        return out;
    }

    std::optional<ScriptNote> selected;
    std::map<std::string, NoteDoc> byScriptID;
    std::vector<std::vector<std::string>> requested;

private:
    std::mutex mutex_;
};

// The write commands, recorded; what each answers is up to the test.
class FakeCommands : public NoteCommands {
public:
    struct Call {
        std::string operation;  // "create", "append", "upsertSection", "move", "open", "replaceHTML"
        std::string id;         // the target; the folder for create
        std::string text;       // Markdown or HTML
        std::string extra;      // title, heading or folder
        std::optional<Date> expectedModified;
        bool createFolder = false;
    };

    WriteResult create(const std::string& folder, const std::string& markdown, const std::optional<std::string>& title,
                       bool createFolder) override {
        return answer({"create", folder, markdown, title.value_or(""), std::nullopt, createFolder});
    }
    WriteResult append(const std::string& id, const std::string& markdown,
                       const std::optional<Date>& expectedModified) override {
        return answer({"append", id, markdown, "", expectedModified});
    }
    WriteResult upsertSection(const std::string& id, const std::string& heading, const std::string& markdown,
                              const std::optional<Date>& expectedModified) override {
        return answer({"upsertSection", id, markdown, heading, expectedModified});
    }
    WriteResult move(const std::string& id, const std::string& folder) override {
        return answer({"move", id, "", folder, std::nullopt});
    }
    void open(const std::string& id) override { answer({"open", id, "", "", std::nullopt}); }
    WriteResult replaceHTML(const std::string& id, const std::string& html,
                            const std::optional<Date>& expectedModified) override {
        return answer({"replaceHTML", id, html, "", expectedModified});
    }

    std::vector<Call> calls() {
        std::lock_guard guard(mutex_);
        return calls_;
    }

    // Gives the result of each call; without one, a result with empty metadata.
    std::function<WriteResult(const Call&)> handler;

private:
    WriteResult answer(Call call) {
        {
            std::lock_guard guard(mutex_);
            calls_.push_back(call);
        }
        return handler ? handler(call) : WriteResult{};
    }

    std::mutex mutex_;
    std::vector<Call> calls_;
};

// The store's library with moments a test can hold: before and after the note list is read, and after
// each note handed over one at a time (as to a rebuild). The hooks are set before the service runs.
class HookedLibrary : public StoreNoteLibrary {
public:
    using StoreNoteLibrary::StoreNoteLibrary;
    std::vector<NoteMeta> metasInFolder(const std::optional<std::string>& folder) override {
        if (beforeList) beforeList();
        auto metas = StoreNoteLibrary::metasInFolder(folder);
        if (afterList) afterList();
        return metas;
    }
    void eachDocument(const std::function<void(NoteDoc)>& each) override {
        StoreNoteLibrary::eachDocument([&](NoteDoc document) {
            each(std::move(document));
            if (afterDocument) afterDocument();
        });
    }
    NoteDoc note(const std::string& uuid) override {
        auto document = StoreNoteLibrary::note(uuid);
        if (afterNote) afterNote();
        return document;
    }
    std::function<void()> beforeList;
    std::function<void()> afterList;
    std::function<void()> afterDocument;
    std::function<void()> afterNote;  // after each note read on its own, as a synchronisation reads them
};

// A home folder of the test's own with a NotesSim library at the default place, the search index and
// the state store in one file beside it, and fakes for what only Notes and the keychain can answer.
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(root / "home");
        std::filesystem::create_directories(root / "tmp");
        Log::addSink(log);
    }
    void TearDown() override {
        service.reset();
        Log::removeSink(log);
    }

    LibraryWriter& library() {
        if (!writer) {
            writer = std::make_unique<LibraryWriter>(StoreReader::defaultDatabaseURL(),
                                                     LibraryOptions{.storeUUID = "STORE"});
            account = writer->addAccount("iCloud");
            notesFolder = writer->addFolder({.title = "Notes", .account = account});
        }
        return *writer;
    }

    // A note in the folder "Notes" (or the one given) whose body is the given paragraphs.
    WrittenNote addNote(const std::string& title, const std::vector<std::string>& paragraphs = {},
                        std::optional<int64_t> folder = std::nullopt, double modified = 100) {
        auto& lib = library();
        return lib.addNote({.title = title,
                            .folder = folder ? folder : notesFolder,
                            .created = 50,
                            .modified = modified,
                            .body = body(paragraphs.empty() ? std::vector<std::string>{title} : paragraphs)});
    }

    std::string scriptID(const WrittenNote& note) { return library().scriptID(note.pk); }

    // The parts of a service over the library (when one was written) and the fakes.
    NoteService::Setup setup() {
        NoteService::Setup parts;
        if (writer) parts.library = std::make_shared<StoreNoteLibrary>(std::make_shared<StoreReader>());
        parts.commands = commands;
        parts.search = std::make_shared<SearchIndexStore>(index);
        parts.selection = selection;
        parts.isReadOnly = [this] { return readOnly.load(); };
        parts.focusedNote = [this] {
            std::lock_guard guard(focusedMutex);
            return focused;
        };
        parts.updateReadOnly = [this](bool value) { readOnly = value; };
        parts.llm = state;
        parts.secrets = secrets;
        parts.clock = &clock;
        parts.automationProbe = [this](double timeout) {
            probeTimeout = timeout;
            return automationAllowed.load();
        };
        return parts;
    }

    NoteService& start() { return start(setup()); }
    NoteService& start(NoteService::Setup parts) {
        service = std::make_unique<NoteService>(std::move(parts));
        return *service;
    }

    IPCResult call(IPCMethod method, const IPCParams& params = {}) { return service->handle(method, params); }

    IPCFailure failure(IPCMethod method, const IPCParams& params = {}) {
        try {
            service->handle(method, params);
        } catch (const IPCFailure& failure) {
            return failure;
        } catch (const std::exception& error) {
            ADD_FAILURE() << "not an IPCFailure: " << error.what();
            return {};
        }
        ADD_FAILURE() << "no failure for " << toString(method);
        return {};
    }

    std::vector<std::string> indexedTitles() {
        SearchQuery query;
        query.limit = 1000;
        query.sort = SearchQuery::Sort::time;
        std::vector<std::string> titles;
        for (const auto& hit : index->search(query)) titles.push_back(hit.meta.title);
        std::sort(titles.begin(), titles.end());
        return titles;
    }

    ScratchFolder scratch{"service"};
    std::filesystem::path root = scratch.path();
    ScopedEnv homeVariable{"HOME", (root / "home").string()};
    ScopedEnv temporaryVariable{"TMPDIR", (root / "tmp").string()};
    std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
    ManualClock clock{Date{800'000'000}};
    std::unique_ptr<LibraryWriter> writer;
    int64_t account = 0, notesFolder = 0;
    std::shared_ptr<SearchIndex> index = std::make_shared<SearchIndex>(root / "state.sqlite");
    std::shared_ptr<LLMState> state = std::make_shared<LLMState>(root / "state.sqlite");
    std::shared_ptr<FakeSelection> selection = std::make_shared<FakeSelection>();
    std::shared_ptr<FakeCommands> commands = std::make_shared<FakeCommands>();
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    std::atomic<bool> readOnly = false;
    std::atomic<bool> automationAllowed = false;
    std::atomic<double> probeTimeout = 0;
    std::mutex focusedMutex;
    std::optional<std::string> focused;
    std::unique_ptr<NoteService> service;
};

}  // namespace velloran
