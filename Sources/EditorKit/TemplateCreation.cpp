// Notes made from templates, and the note ids that socket writes name.
#include "EditorKit/EditorLibrary.h"
#include "EditorKit/EditorRuntime.h"
#include "EditorLogic/TemplateContent.h"
#include "NoteKitCore/Document/MarkdownExporter.h"
#include "NoteKitCore/Store/NoteResolver.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "Platform/Pasteboard.h"
#include "Platform/Tasks/Detached.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

// Where the live tests keep their templates, apart from the user's.
constexpr std::string_view labTemplatesFolder = "Velloran测试/模板";

}  // namespace

TemplateFolderResolver EditorRuntime::defaultTemplateFolderResolver(std::shared_ptr<StoreReader> store, bool liveTests) {
    std::optional<std::string> forced;
    if (liveTests) forced = std::string(labTemplatesFolder);
    return {forced, [store = std::move(store)] { return store->folderTree(); }};
}

std::string EditorRuntime::resolveInteractiveNote(const std::string& id) {
    return NoteResolver::uuid(actions_.library().store(), NoteIdentifier::parse(id));
}

TemplateValues EditorRuntime::templateValues(bool withClipboard) const {
    std::string clipboard;
    if (withClipboard) clipboard = Pasteboard(surroundings_.desktop.pasteboards).string().value_or("");
    return TemplateVariables::values(surroundings_.tasks.clock().now(), settings_->templateDateFormat(), clipboard,
                                     TemplateVariables::localTimeZone());
}

Task<TemplateCreateResult> EditorRuntime::createFromTemplate(std::string folder, std::string templateName,
                                                             TemplateValues vars,
                                                             std::shared_ptr<const InsertStop> stop) {
    if (actions_.library().readOnly()) throw VelloranError::readOnlyMode;
    auto find = [catalog = templates_, resolver = templateFolderResolver_, templateName] {
        std::vector<EditorTemplate> matches;
        const std::string uuid = Unicode::uppercased(templateName);
        for (auto& item : catalog->load(resolver.folder()))
            if (Unicode::uppercased(item.uuid) == uuid || item.title == templateName) matches.push_back(std::move(item));
        return matches;
    };
    auto matches = co_await detached(find);
    if (matches.empty()) throw VelloranError::notFound("模板");
    if (matches.size() > 1) throw VelloranError::invalidArgument("有同名模板，请使用 UUID。");

    TemplateValues values = templateValues(true);
    for (auto& [name, value] : vars) values.insert_or_assign(name, std::move(value));
    // Every image and attachment becomes the placeholder text in the note, loadable images too, so each
    // one counts: the caller is told whenever something was left out.
    auto expanded = TemplateContent::expand(matches.front().blocks, values, false);
    std::string markdown = MarkdownExporter::exportBlocks(expanded.blocks).markdown;

    if (actions_.library().readOnly()) throw VelloranError::readOnlyMode;
    // A caller that gave up has been told the note was not made.
    if (stop) stop->throwIfStopped();
    auto create = [writer = scriptedNotes_, folder, markdown] { return writer->create(folder, markdown, std::nullopt, false); };
    WriteResult created = co_await detached(create);
    co_return TemplateCreateResult{created.meta, expanded.omittedAttachments};
}

}  // namespace velloran
