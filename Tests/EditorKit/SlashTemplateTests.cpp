// Templates in the slash menu: loaded in the background and offered by their initials.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EditorKit/ScriptedNotes.h"
#include "NotesSim/LibraryWriter.h"
#include "Platform/Desktop/EventPosting.h"
#include "Platform/Desktop/USKeyboard.h"
#include "Tests/EditorKit/RecordedScriptNotes.h"
#include "Tests/EditorKit/TriggerBed.h"
#include "Tests/Support/ScopedEnv.h"

using namespace velloran;

namespace {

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

// Script creations recorded; the first one puts the library in read-only mode, as the user may while
// the built-in templates are being made.
class ReadOnlyAfterOneCreation : public RecordedScriptNotes {
public:
    explicit ReadOnlyAfterOneCreation(std::atomic<bool>& readOnly) : readOnly_(readOnly) {}
    WriteResult create(const std::string& folder, const std::string& markdown, const std::optional<std::string>& title,
                       bool createFolder) const override {
        auto result = RecordedScriptNotes::create(folder, markdown, title, createFolder);
        readOnly_ = true;
        return result;
    }

private:
    std::atomic<bool>& readOnly_;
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
    TemplateBed(const ParsedNote& templateBody, const Scripts& scripts)
        : TriggerBed({.body = ParsedNote{"Plan\n\n尾", {}}}) {
        {
            LibraryWriter library(session.database(), OpenExisting{});
            auto account = library.addAccount("iCloud");
            auto program = library.addFolder({.title = "Quorvel", .account = account});
            auto folder = library.addFolder({.title = "模板", .account = account, .parent = program});
            std::string title = templateBody.text.substr(0, templateBody.text.find('\n'));
            templateUUID = library.addNote({.title = title, .folder = folder, .account = account, .created = 10,
                                            .modified = 20, .body = templateBody})
                               .uuid;
        }
        runtime->useScriptedNotes(scripts(*this));
        start();
        session.hands().select({5, 0});
        session.advance(0.5);
    }
    std::vector<std::string> listed() {
        std::vector<std::string> ids;
        for (const auto& command : runtime->slashItems()) ids.push_back(command.id);
        return ids;
    }

    // The inserter counts attachments by script.
    ScopedEnv scriptHost{"VELLORAN_OSASCRIPT", VELLORAN_BINARY_DIR "/NotesSim/osascript"};
    std::string templateUUID;
};

}  // namespace

TEST(SlashTemplates, LoadedAlthoughTheBuiltinsCouldNotBeMadeAndFoundByTheirInitials) {
    TemplateBed bed;
    ASSERT_EQ(bed.runtime->templateItems().size(), 1u);
    EXPECT_EQ(bed.runtime->templateItems().front().title, "会议记录");
    EXPECT_EQ(bed.runtime->status(), "没有自动化权限。") << "the built-ins' failure still shows";

    for (const char* typed : {"/hyjl", " /mb", " /template"}) {
        bed.type(typed);
        ASSERT_EQ(bed.listed(), (std::vector<std::string>{"template:" + bed.templateUUID})) << typed;
        EXPECT_EQ(bed.runtime->slashItems().front().group, "模板");
    }
}

TEST(SlashTemplates, ReadOnlyModeComingOnWhileTheBuiltinsAreMadeStopsTheNextCreation) {
    std::shared_ptr<ReadOnlyAfterOneCreation> scripts;
    TemplateBed bed("会议记录\n时间：{{date}}\n议题：{{cursor}}\n", [&](TemplateBed& made) {
        scripts = std::make_shared<ReadOnlyAfterOneCreation>(made.readOnly);
        return scripts;
    });
    ASSERT_GT(TemplateCatalog::builtins.size(), 1u);
    EXPECT_EQ(scripts->created().size(), 1u);
    EXPECT_EQ(bed.runtime->status(), VelloranError::readOnlyMode.message);
    EXPECT_EQ(bed.runtime->templateItems().size(), 1u) << "the user's own template still loads";
}

TEST(SlashTemplates, HiddenTemplatesAndAMissingOne) {
    TemplateBed bed;
    bed.settings->setHiddenCommands("templates");
    bed.type("/mb");
    EXPECT_TRUE(bed.listed().empty()) << "every template command hidden";

    auto gone = SlashCommand{.id = "template:0E0A1B2C-0000-0000-0000-000000000000", .title = "周报", .group = "模板"};
    EXPECT_EQ(bed.finish(bed.runtime->executeSlash(gone, {5, 3}, bed.capture())), "NOT_FOUND: 找不到模板。");
    EXPECT_EQ(bed.text(), "Plan\n/mb\n尾");
}

TEST(SlashTemplates, EverySpaceOfATemplateLandsAsWritten) {
    const std::string spaced = "p  q\n lead\na\tb\nx\u00A0\u00A0y\n全\u3000\u3000角\ntrail  ";
    TemplateBed bed("空白\n" + spaced + "\n");
    bed.type("/kb");
    auto command = SlashCommand{.id = "template:" + bed.templateUUID, .title = "空白", .group = "模板"};
    EXPECT_EQ(bed.finish(bed.runtime->executeSlash(command, {5, 3}, bed.capture())), "no failure");
    // The template takes the command's line: no empty line is left after it.
    EXPECT_EQ(bed.text(), "Plan\n空白\n" + spaced + "\n尾");
}

TEST(SlashTemplates, OneUndoTakesATemplateBackWithTheFormatsItsInsertionApplied) {
    // The checklist is pressed after the paste.
    TemplateBed bed(ParsedNote{"清单\n买菜\n", {ParsedRun{.length = 3}, ParsedRun{.length = 3, .styleType = StoredStyle::checklist, .checklistDone = 0}}},
                    [](TemplateBed&) { return std::make_shared<RefusedScripts>(); });
    bed.type("/qd");
    auto typed = bed.session.observe().body;
    auto command = SlashCommand{.id = "template:" + bed.templateUUID, .title = "清单", .group = "模板"};
    ASSERT_EQ(bed.finish(bed.runtime->executeSlash(command, {5, 3}, bed.capture())), "no failure");
    ASSERT_EQ(bed.text(), "Plan\n清单\n买菜\n尾");
    EXPECT_EQ(bed.runAt(8).styleType, StoredStyle::checklist);
    bed.key(USKeyboard::z, EventFlags::command);
    EXPECT_EQ(bed.session.observe().body, typed) << "the query is back as typed";
}
