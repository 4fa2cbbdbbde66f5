// The editor's templates: the list loaded in the background for the slash menu, notes made from a
// template, and the note ids that socket writes name.
#include "EditorKit/EditorTemplates.h"

#include "EditorKit/CaretMessage.h"
#include "EditorKit/EditorActions.h"
#include "EditorKit/EditorLibrary.h"
#include "EditorKit/EditorSettings.h"
#include "EditorKit/StatusLine.h"
#include "EditorLogic/TemplateContent.h"
#include "NoteKitCore/Document/MarkdownExporter.h"
#include "NoteKitCore/Store/NoteResolver.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "NoteKitCore/Writing/ScriptWriter.h"
#include "Platform/Pasteboard.h"
#include "Platform/Tasks/Detached.h"
#include "Platform/Tasks/TaskRuntime.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

// A load is asked for at each new slash query: what it tells goes above the caret, clear of the menu.
constexpr PanelPlacement::Side besideMenu = PanelPlacement::Side::above;

// Where the live tests keep their templates, apart from the user's.
constexpr std::string_view labTemplatesFolder = "Velloran测试/模板";

// A value for a name the template does not hold would be dropped without a word: the name is misspelt,
// or the template is not the one meant.
void refuseUnheldNames(const std::string& title, const TemplateValues& given,
                       const std::set<std::string, std::less<>>& held) {
    for (const auto& entry : given) {
        if (held.contains(entry.first)) continue;
        std::string names;
        for (const auto& name : held)
            if (name != TemplateVariables::cursorName) names += (names.empty() ? "" : "、") + name;
        throw VelloranError::invalidArgument("模板「" + title + "」里没有变量“" + entry.first + "”，没有新建。" +
                                             (names.empty() ? "它没有可填的变量。" : "它的变量有：" + names + "。"));
    }
}

// A template no template is named by: the folder looked in and the templates it holds are named, and
// where it holds none while the enhancement is off, that the built-in ones come with it.
VelloranError missingTemplate(const std::string& name, const std::string& folder, const TemplateList& list,
                              bool enhancementOn) {
    std::string message = "找不到模板“" + name + "”。";
    if (list.templates.empty()) {
        message += "模板文件夹“" + folder + "”里还没有模板。";
        if (!enhancementOn) message += "内置模板在 Quorvel 设置 → 编辑增强 中打开“开启编辑增强”后建好。";
        return {"NOT_FOUND", message};
    }
    std::string titles;
    for (const auto& item : list.templates) titles += (titles.empty() ? "" : "、") + item.title;
    return {"NOT_FOUND", message + "模板文件夹“" + folder + "”里的模板有：" + titles + "。"};
}

}  // namespace

EditorTemplates::EditorTemplates(EditorShared& shared, bool liveTests)
    : shared_(shared),
      liveTests_(liveTests),
      templateFolderResolver_(defaultTemplateFolderResolver(shared.actions.library().sharedStore(), liveTests)),
      templateTasks_(shared.tasks) {}

TemplateFolderResolver EditorTemplates::defaultTemplateFolderResolver(std::shared_ptr<StoreReader> store,
                                                                      bool liveTests) {
    std::optional<std::string> forced;
    if (liveTests) forced = std::string(labTemplatesFolder);
    return {forced, [store = std::move(store)] { return store->folderTree(); }};
}

std::string EditorTemplates::resolveInteractiveNote(const std::string& id) {
    return NoteResolver::uuid(shared_.actions.library().store(), NoteIdentifier::parse(id));
}

TemplateValues EditorTemplates::templateValues(bool withClipboard) const {
    std::string clipboard;
    if (withClipboard) clipboard = Pasteboard(shared_.desktop.pasteboards).string().value_or("");
    return TemplateVariables::values(shared_.tasks.clock().now(), shared_.settings->templateDateFormat(), clipboard,
                                     TemplateVariables::localTimeZone());
}

Task<TemplateCreateResult> EditorTemplates::createFromTemplate(std::string folder, std::string templateName,
                                                               TemplateValues vars,
                                                               std::shared_ptr<const InsertStop> stop) {
    if (shared_.actions.library().readOnly()) throw VelloranError::readOnlyMode;
    auto find = [catalog = templates_, resolver = templateFolderResolver_, templateName,
                 enhancementOn = shared_.settings->enabled()] {
        std::vector<EditorTemplate> matches;
        const std::string uuid = Unicode::uppercased(templateName);
        auto folder = resolver.folder();
        auto list = catalog->load(folder);
        for (const auto& item : list.templates)
            if (Unicode::uppercased(item.uuid) == uuid || item.title == templateName) matches.push_back(item);
        // The template asked for is there, but cannot be read: not "not found".
        if (matches.empty())
            for (const auto& [meta, error] : list.unreadable)
                if (Unicode::uppercased(meta.ref.uuid) == uuid || meta.title == templateName)
                    throw VelloranError(error.code, "模板「" + meta.title + "」无法读取（" + error.message + "），没有新建。");
        if (matches.empty()) throw missingTemplate(templateName, folder, list, enhancementOn);
        return matches;
    };
    auto matches = co_await detached(find);
    if (matches.size() > 1) throw VelloranError::invalidArgument("有同名模板，请使用 UUID。");

    TemplateValues values = templateValues(true);
    for (auto& [name, value] : vars) values.insert_or_assign(name, std::move(value));
    // Every image and attachment becomes the placeholder text in the note, loadable images too, so each
    // one counts: the caller is told whenever something was left out.
    auto expanded = TemplateContent::expand(matches.front().blocks, values, false);
    refuseUnheldNames(matches.front().title, vars, expanded.names);
    std::string markdown = MarkdownExporter::exportBlocks(expanded.blocks).markdown;

    if (shared_.actions.library().readOnly()) throw VelloranError::readOnlyMode;
    // A caller that gave up has been told the note was not made.
    if (stop) {
        stop->throwIfStopped();
        stop->reach(InsertStop::Progress::edited);
    }
    auto create = [writer = scriptedNotes_, folder, markdown] { return writer->create(folder, markdown, std::nullopt, false); };
    WriteResult created = co_await detached(create);
    if (stop) stop->writesTo(created.meta.ref.uuid);
    co_return TemplateCreateResult{created.meta, expanded.omittedAttachments, ScriptWriter::losses(expanded.blocks)};
}

void EditorTemplates::useScriptedNotes(std::shared_ptr<const ScriptedNotes> writer) {
    scriptedNotes_ = writer;
    templates_ = std::make_shared<TemplateCatalog>(shared_.actions.library().sharedStore(), shared_.desktop.appleEvents,
                                                   std::move(writer));
}

void EditorTemplates::refreshTemplates() {
    if (!shared_.settings->isEnabled("templates") || templateTask_) return;
    bool createBuiltins = !liveTests_;
    templateTask_ = templateTasks_.spawn(loadTemplates(createBuiltins, shared_.status.run()).ownedBy(self_));
}

Task<void> EditorTemplates::loadTemplates(bool createBuiltins, uint64_t run) {
    auto load = [catalog = templates_, resolver = templateFolderResolver_] { return catalog->load(resolver.folder()); };
    try {
        if (createBuiltins) co_await makeBuiltins(run);
        auto list = co_await detached(load);
        templateItems_ = std::move(list.templates);
        tellUnreadable(run, list.unreadable);
    } catch (const Cancelled&) {
        // The runtime is stopping: the list stays as it was.
    } catch (const VelloranError& error) {
        shared_.message.tell(run, error.message, besideMenu);
    } catch (const std::exception&) {
        shared_.message.tell(run, std::string(templatesUnreadableStatus), besideMenu);
    }
    creatingBuiltins_ = false;
    templateTask_.reset();
    if (onListChanged) onListChanged();
}

Task<void> EditorTemplates::makeBuiltins(uint64_t run) {
    // Asked before each creation: read-only mode may come on while they are made.
    auto readOnly = [library = shared_.actions.sharedLibrary()] { return library->readOnly(); };
    auto findMissing = [catalog = templates_, readOnly] { return catalog->missingBuiltins(readOnly); };
    // A built-in that cannot be made must not hide the user's own templates: the list still loads.
    try {
        auto missing = co_await detached(findMissing);
        creatingBuiltins_ = !missing.empty();
        for (const auto& builtin : missing) {
            // Each takes a script run of a second or more: the menu offers each as soon as it is made.
            auto create = [catalog = templates_, builtin, readOnly] { catalog->createBuiltin(builtin, readOnly); };
            co_await detached(create);
            // One per load: detached() moves from the work it is given.
            auto load = [catalog = templates_, resolver = templateFolderResolver_] {
                return catalog->load(resolver.folder());
            };
            templateItems_ = (co_await detached(load)).templates;
            if (onListChanged) onListChanged();
        }
    } catch (const VelloranError& error) {
        shared_.status.report(run, error.message);
    }
    creatingBuiltins_ = false;
}

void EditorTemplates::tellUnreadable(uint64_t run, const std::vector<UnreadableNote>& unreadable) {
    // Told at each load, as each new slash query asks for one: the user looking for a template learns
    // why it is not there, also after missing the message at launch.
    if (unreadable.empty()) return;
    const auto& first = unreadable.front();
    std::string which = "模板「" + first.meta.title + "」";
    if (unreadable.size() > 1) which += "等 " + std::to_string(unreadable.size()) + " 条笔记";
    shared_.message.tell(run, which + "无法读取（" + first.error.message + "），没有放进斜杠菜单。", besideMenu);
}

}  // namespace velloran
