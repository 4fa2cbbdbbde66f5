#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

#include "IPC/IPC.h"
#include "NoteKitCore/Document/NoteContent.h"
#include "NoteKitCore/Document/NoteDocumentJSON.h"
#include "NoteService/NoteRendering.h"
#include "ServiceFixture.h"
#include "Tests/Support/FailureOf.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;

namespace {

class NoteResolution : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        work = library().addFolder({.title = "Work", .account = account});
        plan = addNote("计划", {"季度计划"}, notesFolder, 300);
        twinA = addNote("重名", {"甲"}, notesFolder, 200);
        twinB = addNote("重名", {"乙"}, work, 250);
    }

    std::string bodyOf(const std::string& id, std::optional<std::string> format = std::nullopt) {
        return call(IPCMethod::get, {.id = id, .format = std::move(format)}).note->body.value_or("<none>");
    }

    int64_t work = 0;
    WrittenNote plan, twinA, twinB;
};

NoteDoc textNote(std::string text, bool locked = false) {
    NoteDoc doc;
    doc.meta.ref.uuid = "U";
    doc.meta.title = "T";
    doc.meta.isLocked = locked;
    doc.meta.created = Date{0};
    doc.meta.modified = Date{1.5};
    doc.blocks.push_back(ParagraphBlock{{TextInline{std::move(text), Style::plain}}});
    return doc;
}

}  // namespace

TEST_F(NoteResolution, FindsNotesByUUIDScriptingIDAndUniqueTitle) {
    start();
    std::string lower = Unicode::lowercased(plan.uuid);
    for (const auto& id : std::vector<std::string>{plan.uuid, "  " + plan.uuid + "\n", lower, scriptID(plan), " 计划 "})
        EXPECT_EQ(call(IPCMethod::get, {.id = id}).note->uuid, plan.uuid) << id;

    // Braces or a digit short make a title, which no note has; the refusal names what was given.
    for (const auto& id : {"{" + plan.uuid + "}", plan.uuid.substr(1), std::string("x-coredata://STORE/ICNote/p999")})
        EXPECT_EQ(failure(IPCMethod::get, {.id = id}), IPCFailure("NOT_FOUND", "找不到笔记“" + id + "”。")) << id;
    // A long text given as a title is named by its start.
    EXPECT_EQ(failure(IPCMethod::get, {.id = std::string(70, 'a')}),
              IPCFailure("NOT_FOUND", "找不到笔记“" + std::string(60, 'a') + "…”。"));

    auto ambiguous = failure(IPCMethod::get, {.id = "重名"});
    EXPECT_EQ(ambiguous.code, "INVALID_ARGUMENT");
    // Each candidate says what tells it apart: its folder, when it was changed, how its text begins.
    EXPECT_EQ(ambiguous.message, "标题「重名」匹配到 2 条笔记。请改用 UUID：\n" + twinB.uuid + " （iCloud/Work，修改于 " +
                                     localMinute(Date{250}) + "）“乙”\n" + twinA.uuid + " （iCloud/Notes，修改于 " +
                                     localMinute(Date{200}) + "）“甲”");
}

TEST_F(NoteResolution, WithoutALibraryOnlyScriptingIDsAreRead) {
    auto parts = setup();
    parts.library = nullptr;
    start(parts);
    NoteDoc scripted = textNote("从脚本读到");
    scripted.meta.ref.scriptID = "x-coredata://S/ICNote/p1";
    selection->byScriptID["x-coredata://S/ICNote/p1"] = scripted;
    NoteDoc withoutID = textNote("没有 id");
    selection->byScriptID["x-coredata://S/ICNote/p2"] = withoutID;

    EXPECT_EQ(call(IPCMethod::get, {.id = " x-coredata://S/ICNote/p1 ", .format = "text"}).note->body, "从脚本读到");
    EXPECT_EQ(selection->requested.back(), std::vector<std::string>{"x-coredata://S/ICNote/p1"});
    EXPECT_EQ(failure(IPCMethod::get, {.id = "x-coredata://S/ICNote/p2"}).code, "NOT_FOUND");
    EXPECT_EQ(failure(IPCMethod::get, {.id = "计划"}).code, "PERMISSION_DB");
    // A write by scripting id still reaches the commands.
    call(IPCMethod::append, {.id = "x-coredata://S/ICNote/p7", .markdown = "x"});
    EXPECT_EQ(commands->calls().back().id, "x-coredata://S/ICNote/p7");
}

TEST_F(NoteResolution, RendersTheFiveFormats) {
    start();
    EXPECT_EQ(bodyOf("计划"), "季度计划\n");
    EXPECT_EQ(bodyOf("计划", "MD"), "季度计划\n");
    EXPECT_EQ(bodyOf("计划", "text"), "季度计划");
    EXPECT_EQ(bodyOf("计划", "html"), "<html><body><p>季度计划</p></body></html>");
    auto json = call(IPCMethod::get, {.id = "计划", .format = "JSON"}).note.value();
    EXPECT_EQ(json.format, "json");
    auto parsed = nlohmann::json::parse(*json.body);
    EXPECT_EQ(parsed["meta"]["title"], "计划");
    EXPECT_EQ(parsed["meta"]["modified"], "2001-01-01T00:05:00Z");
    EXPECT_EQ(json.body->find(' '), std::string::npos);  // compact

    auto locked = NoteRendering::render(textNote("secret", true), "HTML");
    EXPECT_EQ(locked.body, "");
    EXPECT_EQ(locked.format, "html");
    EXPECT_EQ(locked.lossy, std::vector<std::string>{"这条笔记有密码，只返回元数据。"});
    // A word that names no format is a mistake whatever the note.
    EXPECT_THROW(NoteRendering::render(textNote("secret", true), "pdf"), VelloranError);
}

// A body over the limit is read in parts of whole blocks, each valid in its format on its own and within
// the limit: together they are the whole body, and each says which part it is and how to read the next.
TEST_F(NoteResolution, ABodyOverTheLimitComesInPartsOfWholeBlocks) {
    const size_t limit = static_cast<size_t>(IPC::bodyLimit);
    auto note = textNote("第一段。");
    for (int i = 0; i < 40; ++i)
        note.blocks.push_back(ParagraphBlock{{TextInline{std::string(4990, 'a' + i % 26) + " 一句话。", Style::plain}}});
    note.blocks.push_back(CodeBlock{"let x = 1\n"});
    auto whole = NoteRendering::markdown(note.blocks).markdown;
    EXPECT_EQ(NoteRendering::render(textNote(std::string(limit - 1, 'a') + "\n"), "text").body->size(), limit);

    for (const std::string format : {"markdown", "html", "text", "JSON"}) {
        std::vector<std::string> bodies;
        for (int64_t part = 1;; ++part) {
            auto read = NoteRendering::render(note, format, part);
            ASSERT_LE(read.body->size(), limit) << format << part;
            bodies.push_back(*read.body);
            if (!read.truncated) {
                EXPECT_EQ(read.notice, IPC::partNotice(part, part));
                EXPECT_EQ(read.notice, "正文超过 100000 字节，分成 " + std::to_string(part) + " 部分，这是第 " +
                                           std::to_string(part) + " 部分，也是最后一部分。");
                break;
            }
            EXPECT_EQ(read.notice, "正文超过 100000 字节，分成 3 部分，这是第 " + std::to_string(part) +
                                       " 部分。读下一部分：notes_get 的 id 用这条笔记的 uuid，format 不变，part 用 " +
                                       std::to_string(part + 1) + "。")
                << format;
        }
        ASSERT_EQ(bodies.size(), 3u) << format;
        EXPECT_EQ(failureOf([&] { NoteRendering::render(note, format, 4); }),
                  "INVALID_ARGUMENT: 这条笔记的正文只有 3 部分（收到 part 4）。");
        // Each part closes what it opens; the blocks of the parts are the note's.
        Blocks joined;
        std::string text;
        for (const auto& body : bodies) {
            if (format == "html") {
                EXPECT_TRUE(body.starts_with("<html><body><p>") && body.ends_with("</body></html>")) << body.substr(0, 80);
            } else if (format == "JSON") {
                auto part = nlohmann::json::parse(body);
                EXPECT_EQ(part["parts"], 3);
                auto blocks = part["blocks"].get<Blocks>();
                joined.insert(joined.end(), blocks.begin(), blocks.end());
            } else {
                text += (text.empty() ? "" : "\n") + body;
            }
        }
        if (format == "JSON") {
            EXPECT_EQ(joined, note.blocks);
        } else if (format == "markdown") {
            EXPECT_EQ(text, whole);
        } else if (format == "text") {
            EXPECT_EQ(text, NoteContent::plainText(note.blocks));
        }
    }
    EXPECT_EQ(failureOf([&] { NoteRendering::render(note, "text", 0); }), "INVALID_ARGUMENT: part 从 1 数起（收到 0）。");
}

// A block longer than a part is cut into blocks of its kind: a paragraph after a sentence, never inside
// one, or between characters when it has neither sentence nor line nor word.
TEST_F(NoteResolution, ABlockLongerThanAPartIsCutAfterASentence) {
    const size_t limit = static_cast<size_t>(IPC::bodyLimit);
    std::string sentences, characters;
    for (int i = 0; i < 12'000; ++i) sentences += "这是第" + std::to_string(i) + "句。";
    for (int i = 0; i < 50'000; ++i) characters += "好";
    for (const auto& text : {sentences, characters}) {
        std::string joined;
        for (int64_t part = 1;; ++part) {
            auto read = NoteRendering::render(textNote(text), "text", part);
            ASSERT_LE(read.body->size(), limit);
            if (text == sentences) {
                EXPECT_TRUE(read.body->ends_with("句。")) << part;
            }
            joined += *read.body;
            if (!read.truncated) break;
        }
        std::erase(joined, '\n');  // between the pieces of a part
        EXPECT_EQ(joined, text);
    }
}

// A picture fits a part of HTML whole, never cut inside its data; one larger than any part is written as
// its file's path, and said so.
TEST_F(NoteResolution, APictureIsInAPartOfHTMLWholeOrByItsPath) {
    const size_t limit = static_cast<size_t>(IPC::bodyLimit);
    ScratchFolder folder("pictures");
    auto picture = [&](const std::string& name, size_t bytes) {
        std::string data = "\x89PNG\r\n\x1a\n" + std::string(bytes, 'x');
        std::ofstream(folder.path() / name, std::ios::binary) << data;
        return Block(ImageBlock{Attachment{"ID-" + name, "public.png", name, (folder.path() / name).string()}});
    };
    auto note = textNote(std::string(40'000, 'a'));
    note.blocks.push_back(picture("middle.png", 60'000));  // 80 KB as base64
    note.blocks.push_back(ParagraphBlock{{TextInline{std::string(30'000, 'b'), Style::plain}}});
    note.blocks.push_back(picture("large.png", 90'000));
    std::vector<std::string> bodies, lossy;
    for (int64_t part = 1;; ++part) {
        auto read = NoteRendering::render(note, "html", part);
        ASSERT_LE(read.body->size(), limit);
        EXPECT_TRUE(read.body->ends_with("</body></html>"));
        bodies.push_back(*read.body);
        lossy.insert(lossy.end(), read.lossy.begin(), read.lossy.end());
        if (!read.truncated) break;
    }
    EXPECT_EQ(lossy, std::vector<std::string>{"图片“large.png”的数据超过 100000 字节，一部分正文放不下，只写了它的文件路径"});
    std::string all;
    for (const auto& body : bodies) all += body;
    EXPECT_EQ(std::count(all.begin(), all.end(), '<') - std::count(all.begin(), all.end(), '>'), 0);
    EXPECT_NE(all.find("<img src=\"data:image/png;base64,"), std::string::npos);
    EXPECT_NE(all.find("large.png"), std::string::npos);

    // Beside a line of text it leaves the note one part, whole but for the picture's data.
    auto short_ = textNote("图前一段。");
    short_.blocks.push_back(picture("large.png", 90'000));
    auto read = NoteRendering::render(short_, "html");
    EXPECT_LT(read.body->size(), 1000u);
    EXPECT_TRUE(read.body->starts_with("<html><body><p>图前一段。</p><p>图片")) << *read.body;
    EXPECT_TRUE(read.body->ends_with("large.png）</p></body></html>")) << *read.body;
    EXPECT_EQ(read.lossy, lossy);
    EXPECT_FALSE(read.truncated);
    EXPECT_FALSE(read.notice);
}

TEST_F(NoteResolution, CurrentNoteFallsBackToTheFocusedNote) {
    start();
    selection->selected = ScriptNote{scriptID(plan), "计划", "<div>别的</div>", {}, false, false, Date{}, Date{}};
    EXPECT_EQ(call(IPCMethod::current).note->body, "季度计划\n");

    // Notes knows a note the library cannot see: read from the script's HTML.
    selection->selected = ScriptNote{"x-coredata://STORE/ICNote/p999", "新笔记", "<div>只在备忘录里</div>", {}};
    auto scripted = call(IPCMethod::current).note.value();
    EXPECT_EQ(scripted.uuid, "");
    EXPECT_EQ(scripted.body, "只在备忘录里\n");
    EXPECT_FALSE(scripted.notice);

    selection->selected.reset();
    EXPECT_EQ(failure(IPCMethod::current), IPCFailure("NOT_FOUND", std::string(NoteService::noCurrentNote)));
    focused = twinA.uuid;
    auto fallback = call(IPCMethod::current).note.value();
    EXPECT_EQ(fallback.uuid, twinA.uuid);
    EXPECT_EQ(fallback.notice, "备忘录没有报告选中的笔记，这是最近一次正在编辑的笔记。");
    focused = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    EXPECT_EQ(failure(IPCMethod::current), IPCFailure("NOT_FOUND", std::string(NoteService::noCurrentNote)));

    // A focused note whose body is in parts says which it is.
    auto big = addNote("大", {std::string(static_cast<size_t>(IPC::bodyLimit) + 10, 'a')});
    focused = big.uuid;
    auto cut = call(IPCMethod::current).note.value();
    EXPECT_TRUE(cut.truncated);
    EXPECT_EQ(cut.notice, IPC::partNotice(1, 2));
}
