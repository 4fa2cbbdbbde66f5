// The template catalog over a NotesSim library, and notes made from its templates.
#include <gtest/gtest.h>

#include "EditorKit/TemplateCatalog.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "NotesSim/LibraryWriter.h"
#include "Platform/PNGImage.h"
#include "Platform/Text/StoredStyle.h"
#include "Platform/Unicode.h"
#include "Tests/EditorKit/RecordedScriptNotes.h"
#include "Tests/EditorKit/TaskOutcome.h"
#include "Tests/EditorKit/TriggerBed.h"
#include "Tests/Support/ScratchFolder.h"

namespace velloran {
namespace {

// A title line and body lines, each line in its stored style (none: body text).
ParsedNote templateBody(const std::string& title, const std::vector<std::pair<std::optional<int64_t>, std::u16string>>& lines) {
    // Run lengths count UTF-16 units, not the bytes of the UTF-8 text, and take in the line break:
    // 日报 gives 2 + 1 = 3.
    ParsedNote note{title + "\n", {{.length = static_cast<int64_t>(Unicode::utf16Length(title)) + 1, .styleType = StoredStyle::title}}};
    for (const auto& [style, line] : lines) {
        note.text += Unicode::fromUTF16(line) + "\n";
        // The line is already UTF-16, so its size is the run's length without conversion: "☐ 写周报"
        // gives 5 + 1 = 6. The runs must cover the whole text, or the later styles would shift.
        note.runs.push_back({.length = static_cast<int64_t>(line.size()) + 1, .styleType = style});
    }
    return note;
}

// The library's templates folder, Quorvel/模板, with notes added by the test.
struct TemplateLibrary {
    // With `existing` the writer opens a database that something else has made, as the session
    // does for TemplateCreationBed; otherwise it makes a new one. Either way the account and both
    // folders are added, so a fresh library starts with an empty templates folder.
    explicit TemplateLibrary(const std::filesystem::path& database, bool existing) {
        if (existing)
            writer.emplace(database, OpenExisting{});
        else
            writer.emplace(database);
        account = writer->addAccount("iCloud");
        auto program = writer->addFolder({.title = "Quorvel", .account = account});
        folder = writer->addFolder({.title = "模板", .account = account, .parent = program});
    }
    // Notes added here share the same dates, so dates cannot decide the order in which templates
    // are listed. Titles may repeat, which the tests for ambiguous names rely on.
    WrittenNote add(const std::string& title, const ParsedNote& body, bool locked = false) {
        return writer->addNote({.title = title, .folder = folder, .account = account, .created = 10, .modified = 20,
                                .locked = locked, .body = body});
    }

    // Stays open as long as the bed lives, so that a test can add notes between two calls to the
    // catalog. It is optional because the constructor chooses how to open it in its body.
    std::optional<LibraryWriter> writer;
    int64_t account = 0;
    int64_t folder = 0;
};

// scratch must be declared before library: members are built in that order, and the library's path
// comes from the scratch folder.
struct CatalogBed {
    CatalogBed() : library(scratch.path() / "NoteStore.sqlite", false) {}

    // Each call builds a new catalog and reader over the same database, while the recorded scripts
    // are shared. A test about what one catalog does over several calls has to keep the object, as
    // the first test does.
    TemplateCatalog catalog() { return TemplateCatalog(std::make_shared<StoreReader>(scratch.path() / "NoteStore.sqlite"), nullptr, scripts); }
    std::vector<std::string> titles() {
        std::vector<std::string> out;
        for (const auto& item : catalog().load(std::nullopt).templates) out.push_back(item.title);
        return out;
    }

    ScratchFolder scratch{"templates"};
    TemplateLibrary library;
    std::shared_ptr<RecordedScriptNotes> scripts = std::make_shared<RecordedScriptNotes>();
};

// Plain bullets whose text begins with ☐ or ☑, the form a checklist has after being written by
// script.
const std::vector<std::pair<std::optional<int64_t>, std::u16string>> toDoList = {
    {StoredStyle::bullet, u"☐ 写周报"}, {StoredStyle::bullet, u"☑ 开会"}};

TEST(TemplateCatalog, CreatesEachMissingBuiltinOnceInItsFolderAndNeverInReadOnlyMode) {
    CatalogBed bed;
    auto catalog = bed.catalog();
    // The callback is the question whether read-only mode is on. Answering yes makes the call
    // throw, and the next line checks that it did so before the first creation.
    EXPECT_THROW(catalog.ensureBuiltins([] { return true; }), VelloranError);
    EXPECT_TRUE(bed.scripts->created().empty());

    // A user's own "日报" stands in for the built-in.
    bed.library.add("日报", templateBody("日报", {}));
    catalog.ensureBuiltins([] { return false; });
    // The expected creations follow the order of the built-ins, and the final true asks for the
    // folder to be created if needed.
    std::vector<RecordedScriptNotes::Creation> expected;
    for (const auto& builtin : TemplateCatalog::builtins)
        if (builtin.name != "日报")
            expected.push_back({"Quorvel/模板", std::string(builtin.markdown), std::string(builtin.name), true});
    EXPECT_EQ(bed.scripts->created(), expected);

    // The store does not show the new notes yet: they are not made twice.
    catalog.ensureBuiltins([] { return false; });
    // Still the two from the first call. The scripts only record, so the library never gains these
    // notes, and the same catalog must not ask for them again.
    EXPECT_EQ(bed.scripts->created().size(), 2u);
}

// A template whose body cannot be read leaves the others listed, is handed over to be told, and still
// stands for its built-in.
TEST(TemplateCatalog, ATemplateThatCannotBeReadIsHandedOverAndNotMadeAgain) {
    CatalogBed bed;
    bed.library.add("清单", templateBody("清单", toDoList));
    auto broken = bed.library.writer->addNote({.title = "日报", .folder = bed.library.folder, .account = bed.library.account,
                                               .modified = 20, .storedBody = std::vector<uint8_t>{0x1f, 0x8b, 1, 2, 3}});
    // The broken note appears in `unreadable` and not in `templates`, so the two lists together
    // account for both notes.
    auto list = bed.catalog().load(std::nullopt);
    ASSERT_EQ(list.templates.size(), 1u);
    EXPECT_EQ(list.templates[0].title, "清单");
    ASSERT_EQ(list.unreadable.size(), 1u);
    EXPECT_EQ(list.unreadable[0].meta.ref.uuid, broken.uuid);

    bed.catalog().ensureBuiltins([] { return false; });
    for (const auto& made : bed.scripts->created()) EXPECT_NE(made.title, "日报");
    // Only 日报 is spared: 清单 is in the folder too, but it is no built-in and so does not lower the
    // count.
    EXPECT_EQ(bed.scripts->created().size(), TemplateCatalog::builtins.size() - 1);
}

TEST(TemplateCatalog, ListsUnlockedTemplatesInNameOrderWithBuiltinChecklistsRestored) {
    CatalogBed bed;
    bed.library.add("模板10", templateBody("模板10", {}));
    bed.library.add("模板9", templateBody("模板9", {}));
    bed.library.add("秘密", templateBody("秘密", {}), true);
    auto daily = bed.library.add("日报", templateBody("日报", toDoList));
    bed.library.add("清单", templateBody("清单", toDoList));
    // Digits compare as numbers, so 模板9 comes before 模板10, which a plain string comparison would
    // reverse. The locked 秘密 is left out.
    EXPECT_EQ(bed.titles(), (std::vector<std::string>{"日报", "模板9", "模板10", "清单"}));

    for (const auto& item : bed.catalog().load(std::nullopt).templates) {
        if (item.title != "日报" && item.title != "清单") continue;
        // Block 0 is the title line and block 1 the list. 日报 and 清单 have the same stored list, so
        // the different results below come from the title alone.
        ASSERT_EQ(item.blocks.size(), 2u) << item.title;
        if (item.title == "清单") {
            // Another template keeps its list as written.
            EXPECT_TRUE(item.blocks[1].is<ListBlock>()) << item.title;
            continue;
        }
        const auto* checklist = item.blocks[1].as<ChecklistBlock>();
        ASSERT_TRUE(checklist);
        ASSERT_EQ(checklist->items.size(), 2u);
        // The ☐ or ☑ and the space after it are gone from the text; the mark survives as `done`.
        EXPECT_EQ(checklist->items[0].inlines, Inlines{TextInline{"写周报"}});
        EXPECT_FALSE(checklist->items[0].done);
        EXPECT_EQ(checklist->items[1].inlines, Inlines{TextInline{"开会"}});
        EXPECT_TRUE(checklist->items[1].done);
        auto command = item.command();
        EXPECT_EQ(command.id, "template:" + daily.uuid);
        EXPECT_EQ(command.group, "模板");
        // rb are the initials of 日报; the other two find templates whatever their title.
        EXPECT_EQ(command.aliases, (std::vector<std::string>{"mb", "template", "rb"}));
    }
}

// Template creation through the runtime, over the session's library with a templates folder.
struct TemplateCreationBed : TriggerBed {
    // The base class is built first, so the session's database already exists when the library
    // opens it.
    TemplateCreationBed() : TriggerBed({.body = {"Plan\nab", {}}}), library(session.database(), true) {
        runtime->useScriptedNotes(scripts);
    }
    std::string create(const std::string& folder, const std::string& name, TemplateValues vars = {}) {
        // The coroutine takes parameters, which are copied into its frame, and not captures, which
        // would belong to the lambda object. `result` is assigned only when the creation succeeds;
        // after a failure it keeps the earlier value, so read it after "no failure".
        return finish([](TemplateCreationBed* bed, std::string folder, std::string name, TemplateValues vars) -> Task<void> {
            bed->result = co_await bed->runtime->editorTemplates().createFromTemplate(folder, name, vars);
        }(this, folder, name, vars));
    }
    std::string createdMarkdown() const { return scripts->created().empty() ? "" : scripts->created().back().markdown; }

    TemplateLibrary library;
    std::shared_ptr<RecordedScriptNotes> scripts = std::make_shared<RecordedScriptNotes>();
    std::optional<TemplateCreateResult> result;
};

// With the enhancement off the built-in templates are not made: a template asked for in the empty folder
// is refused with where it was looked for and what makes them.
TEST(TemplateCreation, ATemplateNotThereNamesTheFolderAndWhatMakesTheBuiltIns) {
    TemplateCreationBed bed;
    const std::string missing = "NOT_FOUND: 找不到模板“周报”。模板文件夹“Quorvel/模板”里还没有模板。";
    EXPECT_EQ(bed.create("工作", "周报"), missing + "内置模板在 Quorvel 设置 → 编辑增强 中打开“开启编辑增强”后建好。");
    bed.settings->setEnabled(true);
    EXPECT_EQ(bed.create("工作", "周报"), missing);
}

TEST(TemplateCreation, FindsTheTemplateByUUIDOrExactTitleAndWritesItFilledByScript) {
    TemplateCreationBed bed;
    auto meeting = bed.library.add("会议记录", templateBody("会议记录", {{std::nullopt, u"日期：{{date}}"}, {std::nullopt, u"{{cursor}}{{author}}"}}));
    auto first = bed.library.add("日报", templateBody("日报", {}));
    bed.library.add("日报", templateBody("日报", {}));

    EXPECT_EQ(bed.create(" 工作 ", "会议记录", {{"date", "2025-03-01"}}), "no failure");
    // The folder is passed on with its spaces, {{cursor}} disappears, and {{author}}, given no
    // value, stays as written. No title is given, and the folder is not to be created.
    EXPECT_EQ(bed.scripts->created().back(),
              (RecordedScriptNotes::Creation{" 工作 ", "# 会议记录\n\n日期：2025-03-01\n\n{{author}}\n", std::nullopt, false}));
    EXPECT_EQ(bed.result->omittedAttachments, 0);

    struct Case {
        std::string name;
        std::string outcome;
    };
    // A UUID matches in either case, but a title must match exactly: the trailing space in the
    // third name makes it unknown. Two notes are called 日报, so that title is refused while the
    // UUID of one still works.
    const Case cases[] = {
        {meeting.uuid, "no failure"},
        {Unicode::lowercased(meeting.uuid), "no failure"},
        // Named, with the templates there are.
        {"会议记录 ", "NOT_FOUND: 找不到模板“会议记录 ”。模板文件夹“Quorvel/模板”里的模板有：会议记录、日报、日报。"},
        {"日报", "INVALID_ARGUMENT: 有同名模板，请使用 UUID。"},
        {first.uuid, "no failure"},
    };
    for (const auto& c : cases) EXPECT_EQ(bed.create("工作", c.name), c.outcome) << c.name;

    // A value the template has no place for is a misspelt name: nothing is made.
    auto made = bed.scripts->created().size();
    // The variables offered leave out {{cursor}}, which marks a place and takes no value. One
    // unknown name refuses the whole creation, although `date` is right.
    EXPECT_EQ(bed.create("工作", "会议记录", {{"date", "2025-03-01"}, {"auther", "x"}}),
              "INVALID_ARGUMENT: 模板「会议记录」里没有变量“auther”，没有新建。它的变量有：author、date。");
    EXPECT_EQ(bed.create("工作", first.uuid, {{"date", "2025-03-01"}}),
              "INVALID_ARGUMENT: 模板「日报」里没有变量“date”，没有新建。它没有可填的变量。");
    EXPECT_EQ(bed.scripts->created().size(), made);

    // The template asked for is there, but cannot be read.
    bed.library.writer->addNote({.title = "周报", .folder = bed.library.folder, .account = bed.library.account,
                                 .modified = 20, .storedBody = std::vector<uint8_t>{0x1f, 0x8b, 1, 2, 3}});
    EXPECT_EQ(bed.create("工作", "周报"), "READ_FAILED: 模板「周报」无法读取（笔记正文解压失败），没有新建。");
    EXPECT_EQ(bed.create("工作", "会议记录"), "no failure") << "the others are still made";
    // Counted again, because the creation just above succeeded; the check after read-only mode
    // needs the new number.
    made = bed.scripts->created().size();

    bed.readOnly = true;
    EXPECT_EQ(bed.create("工作", "会议记录"), "READ_ONLY_MODE: " + VelloranError::readOnlyMode.message);
    EXPECT_EQ(bed.scripts->created().size(), made);
}

// A template's checklist, restored for a built-in one, is written by script as ☐ items: the caller hears so.
TEST(TemplateCreation, SaysWhatTheScriptCouldNotKeepOfTheTemplate) {
    TemplateCreationBed bed;
    bed.library.add("日报", templateBody("日报", toDoList));
    bed.library.add("会议记录", templateBody("会议记录", {{std::nullopt, u"议题"}}));

    EXPECT_EQ(bed.create("工作", "日报"), "no failure");
    EXPECT_EQ(bed.createdMarkdown(), "# 日报\n\n- [ ] 写周报\n- [x] 开会\n");
    EXPECT_EQ(bed.result->lossy, std::vector<std::string>{"待办事项按以 ☐ 或 ☑ 开头的普通列表写入，不能勾选"});
    // The second creation has nothing to lose, which shows that the losses belong to one creation
    // and do not carry over from the one before.
    EXPECT_EQ(bed.create("工作", "会议记录"), "no failure");
    EXPECT_TRUE(bed.result->lossy.empty());
}

TEST(TemplateCreation, CountsEveryPictureLeftOutAlsoOneWhoseImageLoads) {
    TemplateCreationBed bed;
    auto body = templateBody("看图", {});
    body.text += "\uFFFC\n";
    // The placeholder character is one UTF-16 unit and its line break another, hence two runs of
    // length 1. The identifier must equal that of the attachment added below, which ties the
    // picture to this place.
    body.runs.push_back({.length = 1, .attachmentID = "IMG-1", .attachmentUTI = "public.png"});
    body.runs.push_back({.length = 1});
    auto note = bed.library.add("看图", body);
    // A real one-pixel image, so the picture can be loaded; it is still counted as left out, and
    // the Markdown carries a notice in its place.
    auto png = RGBAImage{1, 1, {255, 0, 0, 255}}.encodePNG();
    bed.library.writer->addAttachment(note, {.identifier = "IMG-1", .typeUTI = "public.png",
                                             .media = MediaSpec{"MEDIA-1", "a.png", {png.begin(), png.end()}}});
    EXPECT_EQ(bed.create("工作", "看图"), "no failure");
    EXPECT_EQ(bed.result->omittedAttachments, 1);
    EXPECT_NE(bed.createdMarkdown().find("【模板附件未插入】"), std::string::npos) << bed.createdMarkdown();
}

}  // namespace
}  // namespace velloran
