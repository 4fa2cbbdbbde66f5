#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "IPC/IPCFailure.h"
#include "LLMKit/SkillParser.h"
#include "NoteKitCore/Document/NoteContent.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "NoteKitCore/Scripting/WriteRoute.h"
#include "NoteKitCore/Writing/ScriptWriter.h"
#include "NoteService/SkillNote.h"
#include "NoteService/WriteCoordinator.h"
#include "PublishKit/MarkdownBundle.h"
#include "PublishKit/PublishDoc.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;

namespace {

const std::string noteUUID = "0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0";
const std::string fallbackNotice(NativeWritePolicy::backgroundFallbackNotice);
const std::string tableReason = "笔记里有表格。";

IPCResult withNote(std::string uuid, std::optional<std::string> channel = std::nullopt,
                   std::optional<std::string> notice = std::nullopt) {
    IPCNote note;
    note.uuid = std::move(uuid);
    note.channel = std::move(channel);
    note.notice = std::move(notice);
    IPCResult result;
    result.note = note;
    return result;
}

struct Call {
    IPCMethod method;
    IPCParams params;
    Clock::Duration timeout{};
};

class FakeBackground : public BackgroundWriting {
public:
    IPCResult write(IPCMethod method, const IPCParams& params) override {
        calls.push_back({method, params});
        if (failure) throw *failure;
        return result;
    }
    IPCResult result = withNote(noteUUID);
    std::optional<IPCFailure> failure;
    std::vector<Call> calls;
};

// The editor channel: succeeds, times out as the editor bridge does, or has the editor decline.
class FakeNative : public NativeWriting {
public:
    enum class Mode { succeed, timeOut, unavailable };

    IPCResult run(IPCMethod method, const IPCParams& params, Clock::Duration timeout) override {
        calls.push_back({method, params, timeout});
        switch (mode) {
            case Mode::succeed:
                return result;
            case Mode::timeOut:
                throw IPCFailure("WRITE_FAILED", "写入已超时，请检查当前笔记。");
            case Mode::unavailable:
                throw IPCFailure("EDITOR_UNAVAILABLE", "编辑增强暂时不能写入。");
        }
        return result;
    }
    Mode mode = Mode::succeed;
    IPCResult result = withNote(noteUUID);
    std::vector<Call> calls;
};

// Notes by id, with their tags gathered from the body as the store does; every id asked for is kept.
// Their texts end with their last blocks, but for those whose titles are named below an empty paragraph.
class FakeTargets : public WriteTargetReading {
public:
    FakeTargets(const std::map<std::string, Blocks>& notes, std::vector<std::string>& reads,
                const std::vector<std::string>& belowEmptyParagraph)
        : notes_(notes), reads_(reads), belowEmptyParagraph_(belowEmptyParagraph) {}
    NoteDoc document(const std::string& id) override {
        reads_.push_back(id);
        auto found = notes_.find(id);
        if (found == notes_.end()) throw VelloranError::notFound("笔记");
        NoteMeta meta;
        meta.title = id;
        meta.tags = NoteContent::tags(found->second);
        return {meta, found->second};
    }
    bool endsWithLastBlock(const NoteDoc& note) override {
        return std::find(belowEmptyParagraph_.begin(), belowEmptyParagraph_.end(), note.meta.title) ==
               belowEmptyParagraph_.end();
    }

private:
    const std::map<std::string, Blocks>& notes_;
    std::vector<std::string>& reads_;
    const std::vector<std::string>& belowEmptyParagraph_;
};

class WriteCoordinatorTest : public ::testing::Test {
protected:
    WriteCoordinator coordinator(bool withNativeWriter = true) {
        return WriteCoordinator(
            [this]() -> std::unique_ptr<WriteTargetReading> {
                ++targetReads;
                if (targetFailure) throw *targetFailure;
                if (!targetsOpen) return nullptr;
                return std::make_unique<FakeTargets>(targets, documentReads, belowEmptyParagraph);
            },
            [this] { return editorAvailable; }, [this] { return nativeWritesEnabled; },
            withNativeWriter ? native : nullptr, background,
            [this](const std::string& uuid) { refreshed.push_back(uuid); }, [this] { return readOnly; });
    }

    static IPCParams write(std::string markdown, std::optional<std::string> id = "safe") {
        IPCParams params;
        params.id = std::move(id);
        params.markdown = std::move(markdown);
        return params;
    }

    // "CODE message" of the failure, or "no failure".
    static std::string failureOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const IPCFailure& failure) {
            return failure.code + " " + failure.message;
        }
        return "no failure";
    }

    std::shared_ptr<FakeBackground> background = std::make_shared<FakeBackground>();
    std::shared_ptr<FakeNative> native = std::make_shared<FakeNative>();
    std::map<std::string, Blocks> targets = {
        {"safe", {ParagraphBlock{{TextInline{"text", {}}}}}},
        {"table", {ParagraphBlock{{TextInline{"text", {}}}}, TableBlock{}}},
    };
    std::vector<std::string> belowEmptyParagraph;
    bool targetsOpen = true;
    std::optional<VelloranError> targetFailure;
    int targetReads = 0;
    std::vector<std::string> documentReads;
    bool editorAvailable = true;
    bool nativeWritesEnabled = true;
    bool readOnly = false;
    std::vector<std::string> refreshed;
};

}  // namespace

TEST_F(WriteCoordinatorTest, OtherRequestsGoToTheBackgroundUnexamined) {
    for (auto method : {IPCMethod::get, IPCMethod::current, IPCMethod::move, IPCMethod::open}) {
        refreshed.clear();
        auto result = coordinator().run(method, write("## heading", "table"));
        EXPECT_EQ(result.note->channel, "background") << toString(method);
        EXPECT_EQ(result.note->notice, std::nullopt) << toString(method);
        EXPECT_EQ(refreshed, std::vector<std::string>{noteUUID}) << toString(method);
    }
    EXPECT_EQ(targetReads, 0);
    EXPECT_TRUE(native->calls.empty());

    // Lists and listings carry no one note: nothing is refreshed or marked.
    refreshed.clear();
    IPCResult listing;
    listing.notes = std::vector<IPCNote>{withNote(noteUUID).note.value()};
    background->result = listing;
    for (auto method : {IPCMethod::getMany, IPCMethod::search, IPCMethod::listFolders})
        EXPECT_EQ(coordinator().run(method, {}), listing) << toString(method);
    EXPECT_TRUE(refreshed.empty());

    background->result = withNote(noteUUID, "native");
    EXPECT_EQ(coordinator().run(IPCMethod::get, {}).note->channel, "native");

    background->failure = IPCFailure("NOT_FOUND", "找不到笔记。");
    EXPECT_EQ(failureOf([&] { coordinator().run(IPCMethod::get, {}); }), "NOT_FOUND 找不到笔记。");
}

TEST_F(WriteCoordinatorTest, OnlyANoteUUIDIsRefreshedInTheIndex) {
    // A note the database did not show yet comes back under its scripting id.
    background->result = withNote("x-coredata://STORE/ICNote/p42");
    EXPECT_EQ(coordinator().run(IPCMethod::create, write("text", std::nullopt)).note->channel, "background");
    background->result = withNote("");
    coordinator().run(IPCMethod::get, {});
    EXPECT_TRUE(refreshed.empty());
}

TEST_F(WriteCoordinatorTest, RoutedWritesReadTheTargetOnlyWhenTheyNameOne) {
    editorAvailable = false;
    coordinator().run(IPCMethod::create, write("text", std::nullopt));
    coordinator().run(IPCMethod::create, write("text", ""));
    // Only the written note, read back.
    EXPECT_EQ(documentReads, std::vector<std::string>(2, noteUUID));
    EXPECT_EQ(background->calls.size(), 2u);

    // A target that cannot be read counts as safe; the background checks it again itself.
    documentReads.clear();
    coordinator().run(IPCMethod::append, write("text", "missing"));
    EXPECT_EQ(documentReads, (std::vector<std::string>{"missing", noteUUID}));
    targetsOpen = false;
    coordinator().run(IPCMethod::append, write("text", "table"));
    targetsOpen = true;
    targetFailure = VelloranError::permissionDB;
    coordinator().run(IPCMethod::append, write("text", "table"));
    EXPECT_EQ(background->calls.size(), 5u);
    EXPECT_TRUE(native->calls.empty());
}

// By either channel the answer says what the note did not keep of the Markdown, and the tags the note
// has as stored: the writers answer with the database's row of the note, which holds no tags. The
// background channel, which makes no checklists, says so of a checklist.
TEST_F(WriteCoordinatorTest, AnswersSayWhatTheNoteLostAndTheTagsItKeeps) {
    targets[noteUUID] = {ParagraphBlock{{TextInline{"做法 ", {}}, TagInline{"菜谱"}}}};
    const std::string inlineCode = "行内代码按普通文字写入";
    for (bool nativeWrites : {true, false}) {
        nativeWritesEnabled = nativeWrites;
        auto result = coordinator().run(IPCMethod::append, write("加一个`代码`字\n\n- [ ] task"));
        EXPECT_EQ(result.note->channel, nativeWrites ? "native" : "background");
        auto lost = nativeWrites ? std::vector{inlineCode} : std::vector{inlineCode, std::string(ScriptWriter::checklistLoss)};
        EXPECT_EQ(result.note->lossy, lost);
        EXPECT_EQ(result.note->tags, std::vector<std::string>{"菜谱"});
    }
    EXPECT_EQ(coordinator().run(IPCMethod::append, write("- a")).note->lossy, std::vector<std::string>{});

    // A note that cannot be read back keeps the tags its writer gave; what is no Markdown write is left alone.
    background->result = withNote("x-coredata://STORE/ICNote/p42");
    background->result.note->tags = {"写入方给的"};
    nativeWritesEnabled = false;
    EXPECT_EQ(coordinator().run(IPCMethod::create, write("`x` y", std::nullopt)).note->tags,
              std::vector<std::string>{"写入方给的"});
    background->result = withNote(noteUUID);
    auto moved = coordinator().run(IPCMethod::move, write("`x` y"));
    EXPECT_TRUE(moved.note->lossy.empty());
    EXPECT_TRUE(moved.note->tags.empty());
}

TEST_F(WriteCoordinatorTest, BackgroundPlansCarryTheFallbackNoticeForFormattedContent) {
    nativeWritesEnabled = false;
    auto result = coordinator().run(IPCMethod::append, write("## Section"));
    EXPECT_EQ(result.note->notice, fallbackNotice);
    EXPECT_EQ(result.note->channel, "background");
    EXPECT_EQ(coordinator().run(IPCMethod::append, write("plain")).note->notice, std::nullopt);

    background->result = withNote(noteUUID, std::nullopt, "服务自己的提示");
    EXPECT_EQ(coordinator().run(IPCMethod::append, write("## Section")).note->notice, "服务自己的提示");

    background->result = IPCResult{};
    background->result.notice = "result notice";
    EXPECT_EQ(coordinator().run(IPCMethod::append, write("## Section")).notice, "result notice");
    EXPECT_TRUE(native->calls.empty());
}

// The editor's write is stored when it is answered: the note is indexed first, so that a search right
// after the answer finds it, as it finds a note the background wrote.
TEST_F(WriteCoordinatorTest, EditorWritesAreMarkedNativeAndIndexedBeforeTheAnswer) {
    auto params = write("## Section");
    params.heading = "Section";
    auto result = coordinator().run(IPCMethod::upsertSection, params);
    EXPECT_EQ(result.note->channel, "native");
    ASSERT_EQ(native->calls.size(), 1u);
    EXPECT_EQ(native->calls[0].method, IPCMethod::upsertSection);
    EXPECT_EQ(native->calls[0].params, params);
    EXPECT_EQ(native->calls[0].timeout, std::chrono::seconds(55));
    EXPECT_EQ(refreshed, std::vector<std::string>{noteUUID});
    EXPECT_TRUE(background->calls.empty());

    native->result = withNote(noteUUID, "background");
    EXPECT_EQ(coordinator().run(IPCMethod::upsertSection, params).note->channel, "background");
}

TEST_F(WriteCoordinatorTest, AnEditorThatDeclinesFallsBackOnlyForASafeTarget) {
    native->mode = FakeNative::Mode::unavailable;
    // Plain content to a safe target never asks the editor.
    coordinator().run(IPCMethod::append, write("plain", "safe"));
    EXPECT_TRUE(native->calls.empty());

    auto result = coordinator().run(IPCMethod::append, write("- [ ] task", "safe"));
    EXPECT_EQ(native->calls.size(), 1u);
    EXPECT_EQ(result.note->channel, "background");
    EXPECT_EQ(result.note->notice, fallbackNotice);
    EXPECT_EQ(refreshed.back(), noteUUID);

    background->calls.clear();
    EXPECT_EQ(failureOf([&] { coordinator().run(IPCMethod::append, write("- [ ] task", "table")); }),
              "UNSAFE_WRITE " + VelloranError::unsafeWrite({tableReason}).message);
    EXPECT_TRUE(background->calls.empty());
}

TEST_F(WriteCoordinatorTest, OtherEditorFailuresAreFinal) {
    native->mode = FakeNative::Mode::timeOut;
    EXPECT_EQ(failureOf([&] { coordinator().run(IPCMethod::append, write("## Section")); }),
              "WRITE_FAILED 写入已超时，请检查当前笔记。");
    EXPECT_TRUE(background->calls.empty());
}

TEST_F(WriteCoordinatorTest, WithoutAnEditorChannel) {
    EXPECT_EQ(failureOf([&] { coordinator(false).run(IPCMethod::append, write("## Section", "safe")); }),
              "EDITOR_UNAVAILABLE 编辑增强没有准备好。");
    EXPECT_EQ(failureOf([&] { coordinator(false).run(IPCMethod::append, write("## Section", "table")); }),
              "UNSAFE_WRITE " + VelloranError::unsafeWrite({tableReason}).message);
    // What the application gives until the editor exists: no writer and the editor reported unavailable.
    editorAvailable = false;
    auto result = coordinator(false).run(IPCMethod::append, write("## Section", "safe"));
    EXPECT_EQ(result.note->channel, "background");
    EXPECT_EQ(result.note->notice, fallbackNotice);
    EXPECT_EQ(failureOf([&] { coordinator(false).run(IPCMethod::append, write("## Section", "table")); }),
              "UNSAFE_WRITE " + VelloranError::unsafeWrite({tableReason}).message);
    EXPECT_EQ(background->calls.size(), 1u);
}

TEST_F(WriteCoordinatorTest, RefusedPlansReachNoChannel) {
    editorAvailable = false;
    IPCParams params = write("text", "table");
    params.interactive = true;
    EXPECT_EQ(failureOf([&] { coordinator().run(IPCMethod::append, params); }),
              "UNSAFE_WRITE " + VelloranError::unsafeWrite({tableReason}).message);
    EXPECT_TRUE(background->calls.empty());
    EXPECT_TRUE(native->calls.empty());
}

// An argument no write could be made of is named, whatever the target: an unsafe one would be named
// instead, and the caller would look for the fault in the note.
TEST_F(WriteCoordinatorTest, ArgumentsAreCheckedBeforeTheTarget) {
    struct Case {
        IPCMethod method;
        IPCParams params;
        std::string failure;
    };
    auto section = [](std::optional<std::string> heading, std::string markdown = "text") {
        IPCParams params = write(std::move(markdown), "table");
        params.heading = std::move(heading);
        return params;
    };
    const Case cases[] = {
        {IPCMethod::append, write(" \n", "table"), "INVALID_ARGUMENT 追加的正文是空的"},
        {IPCMethod::append, write("", "safe"), "INVALID_ARGUMENT 追加的正文是空的"},
        {IPCMethod::upsertSection, section(" "), "INVALID_ARGUMENT 小节标题不能为空"},
        {IPCMethod::upsertSection, section("##"), "INVALID_ARGUMENT 小节标题不能为空"},
        {IPCMethod::upsertSection, section(std::nullopt), "INVALID_ARGUMENT 小节标题不能为空"},
    };
    for (bool editor : {true, false}) {
        editorAvailable = editor;
        for (const auto& c : cases)
            EXPECT_EQ(failureOf([&] { coordinator().run(c.method, c.params); }), c.failure) << toString(c.method);
    }
    EXPECT_EQ(targetReads, 0);
    EXPECT_TRUE(background->calls.empty());
    EXPECT_TRUE(native->calls.empty());
}

// A blank section would leave its heading alone: the refusal says what that would do to the note, which
// has the section or not, whichever channel was to write it.
TEST_F(WriteCoordinatorTest, ABlankSectionIsRefusedWithWhatItWouldDo) {
    targets["周记"] = {HeadingBlock{1, {TextInline{"周记", {}}}}, HeadingBlock{2, {TextInline{"小结", {}}}},
                       ParagraphBlock{{TextInline{"写了很多。", {}}}}};
    const std::string blank = "INVALID_ARGUMENT 小节的正文是空的，没有写入";
    const std::pair<std::string, std::string> cases[] = {
        {"## 小结", blank + "：写进去会清掉这个小节原有的内容。"},
        {"小结", blank + "：写进去会清掉这个小节原有的内容。"},
        {"## 不存在", blank + "：笔记里还没有小节「不存在」，新增它请给出小节的正文。"},
    };
    for (bool editor : {true, false}) {
        editorAvailable = editor;
        for (const auto& [heading, failure] : cases)
            for (const std::string markdown : {"", " \n"}) {
                IPCParams params = write(markdown, "周记");
                params.heading = heading;
                EXPECT_EQ(failureOf([&] { coordinator().run(IPCMethod::upsertSection, params); }), failure) << heading;
            }
    }
    // A note that cannot be read is not said to have the section or not.
    IPCParams params = write("", "没有这条");
    params.heading = "小结";
    EXPECT_EQ(failureOf([&] { coordinator().run(IPCMethod::upsertSection, params); }), blank + "。请给出小节的正文。");
    EXPECT_TRUE(background->calls.empty());
    EXPECT_TRUE(native->calls.empty());
}

// A new note is named by its text's title line when it has one: a title given beside it is not taken
// without a word.
TEST_F(WriteCoordinatorTest, ANewNoteSaysWhenItsTextNamedItInsteadOfTheTitleGiven) {
    const std::string unused = "正文第一行已是标题，笔记用了它，没有用给出的标题“周记”。";
    struct Case {
        std::string markdown;
        std::optional<std::string> title;
        std::optional<std::string> notice;
    };
    const Case cases[] = {
        {"\n# 第一周\n\n内容", "周记", unused},
        {"# 第一周", " 周记 ", unused},
        {"# 周记\n内容", "周记", std::nullopt},
        {"内容", "周记", std::nullopt},
        {"# 第一周", "  ", std::nullopt},
        {"# 第一周", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        IPCParams params;
        params.folder = "Notes";
        params.markdown = c.markdown;
        params.title = c.title;
        EXPECT_EQ(coordinator().run(IPCMethod::create, params).notice, c.notice) << c.markdown;
    }
    background->result.notice = "另有 1 条笔记也叫这个标题。";
    IPCParams params;
    params.folder = "Notes";
    params.markdown = "# 第一周";
    params.title = "周记";
    EXPECT_EQ(coordinator().run(IPCMethod::create, params).notice, "另有 1 条笔记也叫这个标题。\n" + unused);
}

TEST_F(WriteCoordinatorTest, ANewSkillNoteKeepsItsSettingsAsText) {
    const std::string document = "---\ndescription: 译成英文\noutput: json\n---\n把下面译成英文：{{text}}";
    nativeWritesEnabled = false;
    editorAvailable = false;
    for (const std::string folder : {"Quorvel/Skills", " Velloran / Skills ", "工作", "Quorvel/Skills/旧的"}) {
        IPCParams params = write(document, std::nullopt);
        params.folder = folder;
        coordinator().run(IPCMethod::create, params);
        const std::string written = background->calls.back().params.markdown.value_or("");
        Blocks stored = ScriptWriter::blocksForCreate(written, "译成英文");
        std::erase_if(stored, [](const Block& block) { return block.is<DividerBlock>(); });  // as Notes keeps it
        auto skill = SkillParser::parse("译成英文", SkillNote::document(stored));
        const bool skills = folder.find("Skills ") != std::string::npos || folder.ends_with("Skills");
        EXPECT_EQ(skill.description, skills ? "译成英文" : "") << folder;
        EXPECT_EQ(skill.output, skills ? "json" : "markdown") << folder;
        // Elsewhere the front matter is no text of the note: the caller is told it was left out.
        EXPECT_EQ(skill.instructions, "把下面译成英文：{{text}}") << folder;
    }
}

TEST_F(WriteCoordinatorTest, ReadOnlyModeRefusesEveryWriteBeforeRouting) {
    readOnly = true;
    for (auto method : {IPCMethod::create, IPCMethod::createFromTemplate, IPCMethod::append, IPCMethod::upsertSection,
                        IPCMethod::move})
        EXPECT_EQ(failureOf([&] { coordinator().run(method, write("## Section", "table")); }),
                  "READ_ONLY_MODE 只读模式已打开，不能写入。请在菜单栏 Quorvel 里关掉只读模式。")
            << toString(method);
    EXPECT_EQ(targetReads, 0);
    EXPECT_TRUE(native->calls.empty());
    EXPECT_TRUE(background->calls.empty());

    // Reads, opening a note, skill runs and the switch itself still reach the service.
    for (auto method : {IPCMethod::get, IPCMethod::open, IPCMethod::runSkill, IPCMethod::setReadOnly})
        EXPECT_EQ(failureOf([&] { coordinator().run(method, {}); }), "no failure") << toString(method);
    EXPECT_EQ(background->calls.size(), 4u);
}

// The client sends the folder its Markdown was read in: each channel gets the text with the pictures named
// from there by their whole paths, and the caller hears of each picture the note could not hold, by that
// path. A folder that is no whole path names nothing the application could find.
TEST_F(WriteCoordinatorTest, PicturesNamedFromTheTextsFolderReachTheChannelsByTheirWholePaths) {
    IPCParams params = write("# 图\n\n![](panda.png)\n", std::nullopt);
    params.folder = "工作";
    params.markdownFolder = "/notes";
    auto result = coordinator().run(IPCMethod::create, params);
    ASSERT_EQ(background->calls.size(), 1u);
    EXPECT_EQ(background->calls[0].params.markdown, "# 图\n\n![](</notes/panda.png>)\n");
    ASSERT_TRUE(result.note);
    EXPECT_EQ(result.note->lossy,
              std::vector<std::string>{"图片“/notes/panda.png”没有放进笔记（找不到这个文件），按链接写入"});

    params.markdownFolder = "notes";
    EXPECT_EQ(failureOf([&] { coordinator().run(IPCMethod::create, params); }),
              "INVALID_ARGUMENT markdownFolder 要写文件夹的完整路径（收到“notes”）。");
    EXPECT_EQ(background->calls.size(), 1u);
}

// A numbered list appended right below the one that ends the note, numbered on from it, joins it in each
// channel; other text, and a list that cannot be right below it, stay as written.
TEST_F(WriteCoordinatorTest, ANumberedListGoingOnFromTheOneThatEndsTheNoteJoinsIt) {
    auto steps = [](int count) {
        std::vector<ListItem> items;
        for (int i = 0; i < count; ++i) items.push_back(ListItem{{TextInline{"步骤", {}}}});
        return Blocks{HeadingBlock{2, {TextInline{"步骤", {}}}}, ListBlock{ListKind::numbered, items}};
    };
    targets["四步"] = steps(4);
    targets["空行"] = steps(4);
    belowEmptyParagraph = {"空行"};
    targets["要点"] = {ListBlock{ListKind::bullet, {ListItem{{TextInline{"a", {}}}}}}};
    struct Case {
        IPCMethod method;
        std::string id;
        std::string markdown;
        std::string written;
        bool interactive = false;
    };
    const Case cases[] = {
        {IPCMethod::append, "四步", "5. 出锅\n", "1. 出锅\n"},
        {IPCMethod::append, "四步", "5. 出锅\n6. 装盘\n", "1. 出锅\n6. 装盘\n"},
        {IPCMethod::append, "四步", "6. 装盘\n", "6. 装盘\n"},
        {IPCMethod::append, "四步", "5. 出锅\n", "5. 出锅\n", true},
        {IPCMethod::upsertSection, "四步", "5. 出锅\n", "5. 出锅\n"},
        {IPCMethod::append, "空行", "5. 出锅\n", "5. 出锅\n"},
        {IPCMethod::append, "要点", "2. b\n", "2. b\n"},
    };
    for (bool editor : {false, true}) {
        editorAvailable = nativeWritesEnabled = editor;
        // The editor takes what the background would not rewrite.
        if (editor)
            for (const char* id : {"四步", "空行", "要点"}) targets[id].insert(targets[id].begin(), TableBlock{});
        for (const auto& c : cases) {
            background->calls.clear();
            native->calls.clear();
            IPCParams params = write(c.markdown, c.id);
            params.heading = "步骤";
            params.interactive = c.interactive;
            coordinator().run(c.method, params);
            const auto& calls = editor ? native->calls : background->calls;
            ASSERT_EQ(calls.size(), 1u) << c.id << " " << c.markdown << " editor " << editor;
            EXPECT_EQ(calls[0].params.markdown, c.written) << c.id << " " << c.markdown << " editor " << editor;
        }
    }
}

// Markdown files as editors save them: the byte-order mark is no text, the front matter is told rather than
// written, and its title names a new note whose text has no title line; a divider the background cannot
// write is told too.
TEST_F(WriteCoordinatorTest, AMarkdownFileIsWrittenAsItsEditorShowsIt) {
    const std::string frontMatter = "---\ntitle: 前言笔记\ntags: [a, b]\n---\n\n正文。\n";
    const std::string dividerLoss(ScriptWriter::dividerLoss);
    struct Case {
        IPCMethod method;
        std::string markdown;
        std::optional<std::string> title;
        bool editor;
        std::string written;
        std::optional<std::string> titleWritten;
        std::vector<std::string> lossy;
    };
    const Case cases[] = {
        {IPCMethod::create, "\xEF\xBB\xBF# 带BOM标题\n\n内容。\n", std::nullopt, false, "# 带BOM标题\n\n内容。\n", std::nullopt, {}},
        {IPCMethod::create, frontMatter, std::nullopt, true, "\n正文。\n", "前言笔记",
         {"文件开头的 YAML 前言没有写入正文：title 用作了笔记的标题，tags 没有保留"}},
        {IPCMethod::create, frontMatter, "给的", false, "\n正文。\n", "给的",
         {"文件开头的 YAML 前言没有写入正文：title、tags 没有保留"}},
        {IPCMethod::create, "---\ntitle: 周报\n---\n# 周报\n", std::nullopt, false, "# 周报\n", std::nullopt,
         {"文件开头的 YAML 前言没有写入正文：title 用作了笔记的标题"}},
        {IPCMethod::append, "\xEF\xBB\xBF---\ntitle: x\n---\n追加", std::nullopt, false, "追加", std::nullopt,
         {"文件开头的 YAML 前言没有写入正文：title 没有保留"}},
        {IPCMethod::append, "上面\n\n---\n", std::nullopt, true, "上面\n\n---\n", std::nullopt, {dividerLoss}},
        {IPCMethod::append, "> 上面\n\n> ***\n", std::nullopt, false, "> 上面\n\n> ***\n", std::nullopt, {dividerLoss}},
        // The editor keeps it.
        {IPCMethod::append, "> 上面\n\n---\n", std::nullopt, true, "> 上面\n\n---\n", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        nativeWritesEnabled = editorAvailable = c.editor;
        native->calls.clear();
        background->calls.clear();
        IPCParams params = write(c.markdown, c.method == IPCMethod::create ? std::nullopt : std::optional<std::string>("safe"));
        if (c.method == IPCMethod::create) params.folder = "Notes";
        params.title = c.title;
        auto result = coordinator().run(c.method, params);
        ASSERT_EQ(native->calls.size() + background->calls.size(), 1u) << c.markdown;
        const auto& sent = (native->calls.empty() ? background->calls : native->calls).back().params;
        EXPECT_EQ(sent.markdown, c.written) << c.markdown;
        EXPECT_EQ(sent.title, c.titleWritten) << c.markdown;
        EXPECT_EQ(result.note->lossy, c.lossy) << c.markdown;
    }
    // Nothing is left to append of a front matter alone.
    EXPECT_EQ(failureOf([&] { coordinator().run(IPCMethod::append, write("---\ntitle: x\n---\n")); }),
              "INVALID_ARGUMENT 追加的正文是空的");
}

// A note published as Markdown reads back as the note it came from, its front matter told.
TEST_F(WriteCoordinatorTest, TheMarkdownExportReadsBackAsItsNote) {
    NoteDoc note;
    note.meta.title = "周报";
    note.meta.tags = {"工作"};
    note.blocks = {HeadingBlock{1, {TextInline{"周报", {}}}}, ParagraphBlock{{TextInline{"本周完成了演示。", {}}}},
                   HeadingBlock{2, {TextInline{"下周", {}}}}, CodeBlock{"make demo"}};
    ScratchFolder folder("export");
    auto exported = MarkdownBundle::write(PublishDoc::make(note, PublishOptions{}), folder.path()).text;
    IPCParams params = write(exported, std::nullopt);
    params.folder = "Notes";
    nativeWritesEnabled = editorAvailable = false;
    auto result = coordinator().run(IPCMethod::create, params);
    ASSERT_EQ(background->calls.size(), 1u);
    const auto& sent = background->calls.back().params;
    EXPECT_EQ(ScriptWriter::blocksForCreate(sent.markdown.value_or(""), sent.title), note.blocks) << exported;
    EXPECT_EQ(result.note->lossy, std::vector<std::string>{"文件开头的 YAML 前言没有写入正文：title 用作了笔记的标题，"
                                                           "created、modified、tags、source 没有保留"});
}
