/*
 * Creates and appends notes by handing each call to a fresh ScriptWriter over one shared store;
 * callers see just the abstract interface, which the factory at the end returns.
 */
#include "EditorKit/ScriptedNotes.h"

#include "NoteKitCore/Writing/ScriptWriter.h"

namespace velloran {

namespace {

class ScriptWriterNotes : public ScriptedNotes {
public:
    explicit ScriptWriterNotes(std::shared_ptr<StoreReader> store) : store_(std::move(store)) {}

    // A writer per call: its set-up reads the defaults of the moment.
    WriteResult create(const std::string& folder, const std::string& markdown, const std::optional<std::string>& title,
                       bool createFolder) const override {
        return ScriptWriter(store_).create(folder, markdown, title, createFolder);
    }
    WriteResult append(const std::string& id, const std::string& markdown, const std::optional<Date>& expectedModified,
                       bool allowShared) const override {
        // Nothing is caught or retried here: whatever the writer throws reaches the caller.
        return ScriptWriter(store_).append(id, markdown, expectedModified, allowShared);
    }

private:
    // Held for the object's whole life, since each call builds its writer from it.
    std::shared_ptr<StoreReader> store_;
};

}  // namespace

// The pointer to const is enough for callers, as both writes are const.
std::shared_ptr<const ScriptedNotes> ScriptedNotes::scriptWriter(std::shared_ptr<StoreReader> store) {
    return std::make_shared<ScriptWriterNotes>(std::move(store));
}

}  // namespace velloran
