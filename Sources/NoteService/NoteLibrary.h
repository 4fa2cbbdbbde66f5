#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NoteKitCore/Document/NoteDocument.h"
#include "NoteKitCore/Store/FolderInfo.h"
#include "NoteKitCore/Store/NoteLookup.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "Platform/Date.h"

namespace velloran {

// The note service's view of the Notes database.
class NoteLibrary : public NoteLookup {
public:
    virtual std::vector<FolderInfo> folderTree() = 0;
    virtual FolderLookup lookUpFolder(const std::vector<std::string>& components) = 0;
    // Every note outside the trash, handed over one at a time (see StoreReader::eachDocument).
    virtual void eachDocument(const std::function<void(NoteDoc)>& each) = 0;
    // All notes outside the trash, or those of one folder.
    virtual std::vector<NoteMeta> metasInFolder(const std::optional<std::string>& folder) = 0;
    // Folder names joined by "/".
    virtual FolderDocuments documentsInFolderPath(const std::string& folderPath) = 0;
    virtual std::vector<NoteDoc> documentsModified(Date since) = 0;
    virtual std::vector<NativeNoteLink> nativeNoteLinks() { return {}; }
    // The database file whose changes Notes makes, the one whose write-ahead log tells of them.
    virtual std::filesystem::path databaseURL() const = 0;
};

// The Notes database through the store reader.
class StoreNoteLibrary : public NoteLibrary {
public:
    explicit StoreNoteLibrary(std::shared_ptr<StoreReader> reader) : reader_(std::move(reader)) {}

    std::vector<FolderInfo> folderTree() override { return reader_->folderTree(); }
    FolderLookup lookUpFolder(const std::vector<std::string>& components) override {
        return reader_->lookUpFolder(components);
    }
    void eachDocument(const std::function<void(NoteDoc)>& each) override { reader_->eachDocument(each); }
    NoteDoc note(const std::string& uuid) override { return reader_->note(uuid); }
    StoredNote storedNote(const std::string& uuid) override { return reader_->storedNote(uuid); }
    NoteMeta metaForUUID(const std::string& uuid) override { return reader_->metaForUUID(uuid); }
    std::optional<NoteMeta> metaForScriptID(const std::string& scriptID) override {
        return reader_->metaForScriptID(scriptID);
    }
    std::vector<NoteMeta> metasTitled(const std::string& title) override { return reader_->metasTitled(title); }
    std::vector<NoteMeta> metasInFolder(const std::optional<std::string>& folder) override {
        return reader_->metasInFolder(folder);
    }
    FolderDocuments documentsInFolderPath(const std::string& folderPath) override {
        return reader_->documentsInFolderPath(folderPath);
    }
    std::vector<NoteDoc> documentsModified(Date since) override { return reader_->documentsModified(since); }
    std::vector<NativeNoteLink> nativeNoteLinks() override { return reader_->nativeNoteLinks(); }
    std::filesystem::path databaseURL() const override { return reader_->databaseURL(); }

private:
    std::shared_ptr<StoreReader> reader_;
};

}  // namespace velloran
