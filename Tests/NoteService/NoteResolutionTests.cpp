#include <nlohmann/json.hpp>

#include "IPC/IPC.h"
#include "NoteKitCore/Document/NoteDocumentJSON.h"
#include "NoteService/NoteRendering.h"
#include "ServiceFixture.h"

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

TEST_F(NoteResolution, BodiesAreCutToTheLimitOnACharacterBoundary) {
    const size_t limit = static_cast<size_t>(IPC::bodyLimit);
    auto whole = NoteRendering::render(textNote(std::string(limit, 'a')), "text");
    EXPECT_EQ(whole.body->size(), limit);
    EXPECT_FALSE(whole.truncated);
    EXPECT_FALSE(whole.notice);

    // 99998 bytes and a three-byte character make 100001: the character goes whole.
    auto cut = NoteRendering::render(textNote(std::string(limit - 2, 'a') + "好"), "text");
    EXPECT_EQ(cut.body, std::string(limit - 2, 'a'));
    EXPECT_TRUE(cut.truncated);
    EXPECT_EQ(cut.notice, "结果已截断。请用 notes_get 分开读取。");

    // A four-byte character across the limit.
    EXPECT_EQ(NoteRendering::utf8Prefix(std::string(limit - 1, 'a') + "😀", limit), std::string(limit - 1, 'a'));
    EXPECT_EQ(NoteRendering::utf8Prefix("ab", 5), "ab");
}

// A body cut anywhere but inside a text is no JSON: the document keeps the blocks that fit, the next one
// cut inside, and says how much of the note it leaves out.
TEST_F(NoteResolution, AJSONBodyOverTheLimitKeepsWhatFitsStaysJSONAndSaysWhatItLeftOut) {
    const size_t limit = static_cast<size_t>(IPC::bodyLimit);
    auto note = textNote("第一段");
    for (int i = 0; i < 40; ++i) note.blocks.push_back(ParagraphBlock{{TextInline{std::string(5000, 'a' + i % 26), Style::plain}}});
    nlohmann::json whole(note);

    for (const std::string format : {"json", "JSON"}) {
        auto cut = NoteRendering::render(note, format);
        EXPECT_TRUE(cut.truncated);
        EXPECT_EQ(cut.notice, "结果已截断。请用 notes_get 分开读取。");
        ASSERT_LE(cut.body->size(), limit);
        auto kept = nlohmann::json::parse(*cut.body, nullptr, false);
        ASSERT_FALSE(kept.is_discarded()) << format << ": " << cut.body->substr(cut.body->size() - 40);
        EXPECT_EQ(kept["meta"], whole["meta"]);
        size_t count = kept["blocks"].size();
        ASSERT_GT(count, 10u);
        ASSERT_LT(count, 41u);
        for (size_t i = 0; i + 1 < count; ++i) EXPECT_EQ(kept["blocks"][i], whole["blocks"][i]) << i;
        std::string last = kept["blocks"][count - 1]["inlines"][0]["text"];
        std::string full = whole["blocks"][count - 1]["inlines"][0]["text"];
        EXPECT_LT(last.size(), full.size());
        EXPECT_EQ(last, full.substr(0, last.size()));
        EXPECT_GT(cut.body->size(), limit - 200);  // the cut block fills what is left

        EXPECT_EQ(kept["truncated"], true);
        EXPECT_EQ(kept["omittedBlocks"], 41 - (count - 1));
        // What is left of the cut paragraph, and the paragraphs after it with their line breaks.
        EXPECT_EQ(kept["omittedCharacters"], (full.size() - last.size()) + 5001 * (41 - count));
    }

    // One paragraph of a megabyte: cut inside, between two characters, rather than dropped.
    std::string paragraph;
    for (int i = 0; i < 350'000; ++i) paragraph += "好";
    auto huge = NoteRendering::render(textNote(paragraph), "json");
    EXPECT_TRUE(huge.truncated);
    ASSERT_LE(huge.body->size(), limit);
    auto kept = nlohmann::json::parse(*huge.body);
    std::string text = kept["blocks"][0]["inlines"][0]["text"];
    EXPECT_GT(text.size(), limit - 1000);
    EXPECT_EQ(text.size() % 3, 0u);
    EXPECT_EQ(text, paragraph.substr(0, text.size()));
    EXPECT_EQ(kept["omittedBlocks"], 1);
    EXPECT_EQ(kept["omittedCharacters"], 350'000 - text.size() / 3);

    // A body within the limit carries no such keys.
    EXPECT_FALSE(nlohmann::json::parse(*NoteRendering::render(textNote("短"), "json").body).contains("truncated"));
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

    // A focused note whose body was cut keeps the truncation notice.
    auto big = addNote("大", {std::string(static_cast<size_t>(IPC::bodyLimit) + 10, 'a')});
    focused = big.uuid;
    auto cut = call(IPCMethod::current).note.value();
    EXPECT_TRUE(cut.truncated);
    EXPECT_EQ(cut.notice, "结果已截断。请用 notes_get 分开读取。");
}
