#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EditorKit/ScriptedNotes.h"
#include "NotesSim/LibraryWriter.h"
#include "Tests/EditorKit/TriggerBed.h"

namespace velloran {

// Every script write fails, as when Notes refuses the automation.
class RefusedScripts : public ScriptedNotes {
public:
    WriteResult create(const std::string&, const std::string&, const std::optional<std::string>&, bool) const override {
        throw VelloranError("PERMISSION_AUTOMATION", "没有自动化权限。");
    }
    WriteResult append(const std::string&, const std::string&, const std::optional<Date>&, bool) const override {
        throw VelloranError("PERMISSION_AUTOMATION", "没有自动化权限。");
    }
};

// A running runtime over a note the user is typing in, with one template, 会议记录 unless another body is
// given, in the program's templates folder, and built-in templates that cannot be created (unless the test
// gives other scripts).
struct TemplateBed : TriggerBed {
    using Scripts = std::function<std::shared_ptr<ScriptedNotes>(TemplateBed&)>;
    explicit TemplateBed(
        const std::string& templateBody = "会议记录\n时间：{{date}}\n议题：{{cursor}}\n",
        const Scripts& scripts = [](TemplateBed&) { return std::make_shared<RefusedScripts>(); })
        : TemplateBed(ParsedNote{templateBody, {}}, scripts) {}
    // `otherNotes`: further notes of the library, and `appChannel`, as SessionTestbed::Options has them;
    // `body`: the note the user types in, its caret on its second line.
    TemplateBed(const ParsedNote& templateBody, const Scripts& scripts, std::vector<ParsedNote> otherNotes = {},
                ParsedNote body = {"Plan\n\n尾", {}}, SessionTestbed::Options::AppChannel appChannel = {})
        : TriggerBed({.body = std::move(body), .otherNotes = std::move(otherNotes), .appChannel = std::move(appChannel)}) {
        {
            LibraryWriter library(session.database(), OpenExisting{});
            account = library.addAccount("iCloud");
            auto program = library.addFolder({.title = "Quorvel", .account = account});
            templatesFolder = library.addFolder({.title = "模板", .account = account, .parent = program});
            std::string title = templateBody.text.substr(0, templateBody.text.find('\n'));
            templateUUID = library.addNote({.title = title, .folder = templatesFolder, .account = account,
                                            .created = 10, .modified = 20, .body = templateBody})
                               .uuid;
        }
        runtime->useScriptedNotes(scripts(*this));
        start();
        session.hands().select({5_u16, 0_u16});
        session.advance(0.5);
    }
    std::vector<std::string> listed() {
        std::vector<std::string> ids;
        for (const auto& command : runtime->slashMenu().slashItems()) ids.push_back(command.id);
        return ids;
    }

    std::string templateUUID;
    // Where the library keeps the templates.
    int64_t account = 0;
    int64_t templatesFolder = 0;
};

}  // namespace velloran
