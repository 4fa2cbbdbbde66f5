#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "EditorKit/EditorShared.h"
#include "EditorKit/SafeInserter.h"
#include "EditorKit/ScriptedNotes.h"
#include "EditorKit/TemplateCatalog.h"
#include "EditorLogic/TemplateVariables.h"
#include "Platform/Tasks/Task.h"
#include "Platform/Tasks/TaskScope.h"

namespace velloran {

class StoreReader;

// The note templates of the editor: the list the slash menu offers, reloaded in the background, the
// values of their computed placeholders, and new notes made from a template for socket clients.
// Main thread only; the store and the scripts are read off it, but for resolveInteractiveNote().
class EditorTemplates {
public:
    static constexpr std::string_view templatesUnreadableStatus = "模板暂时无法读取。";

    // `liveTests`: launched for the live tests, with templates of their own and no built-in ones.
    EditorTemplates(EditorShared& shared, bool liveTests);
    EditorTemplates(const EditorTemplates&) = delete;
    EditorTemplates& operator=(const EditorTemplates&) = delete;

    // The background writer of template notes and built-ins, handed on by the runtime; given before any
    // other use.
    void useScriptedNotes(std::shared_ptr<const ScriptedNotes> writer);

    // Reloads the templates in the background, creating the built-in ones first when missing; one
    // refresh at a time.
    void refreshTemplates();
    // A new note in `folder` from the template named by UUID or exact title, filled with the computed
    // values and `vars`, written by script in the background.
    Task<TemplateCreateResult> createFromTemplate(std::string folder, std::string templateName, TemplateValues vars,
                                                  std::shared_ptr<const InsertStop> stop = nullptr);
    // A UUID, an "x-coredata://" scripting id or an exact title to the note's UUID, as the note service
    // resolves them (see NoteResolver).
    std::string resolveInteractiveNote(const std::string& id);
    // The values of the computed template placeholders now: date and time in the user's format, and the
    // general pasteboard's text when `withClipboard`.
    TemplateValues templateValues(bool withClipboard) const;

    TemplateCatalog& templates() { return *templates_; }
    const TemplateFolderResolver& templateFolderResolver() const { return templateFolderResolver_; }
    // The templates the last refresh loaded, offered as slash commands.
    const std::vector<EditorTemplate>& templateItems() const { return templateItems_; }
    // Built-in templates are being made: the list grows by each as soon as it is made.
    bool creatingBuiltins() const { return creatingBuiltins_; }
    // A refresh goes on: the list may still grow or change.
    bool loading() const { return templateTask_.has_value(); }
    // The list was read again, or a refresh ended.
    std::function<void()> onListChanged;

private:
    // The templates folder, "Velloran测试/模板" for the live tests, else the program's.
    static TemplateFolderResolver defaultTemplateFolderResolver(std::shared_ptr<StoreReader> store, bool liveTests);
    Task<void> loadTemplates(bool createBuiltins, uint64_t run);
    // Makes the missing built-ins one by one, loading the list after each; their failure goes to the
    // status of the run `run`.
    Task<void> makeBuiltins(uint64_t run);
    // Tells, from the run `run`, which notes of the templates folder cannot be read.
    void tellUnreadable(uint64_t run, const std::vector<UnreadableNote>& unreadable);

    EditorShared& shared_;
    bool liveTests_;
    std::shared_ptr<const ScriptedNotes> scriptedNotes_;
    std::shared_ptr<TemplateCatalog> templates_;
    TemplateFolderResolver templateFolderResolver_;
    std::vector<EditorTemplate> templateItems_;
    std::optional<TaskHandle> templateTask_;
    bool creatingBuiltins_ = false;
    // Callbacks handed out hold this weakly and do nothing once the templates have gone.
    std::shared_ptr<EditorTemplates*> self_ = std::make_shared<EditorTemplates*>(this);
    // The loads; they go first.
    TaskScope templateTasks_;
};

}  // namespace velloran
