/*
 * Fills a note database through LibraryWriter, with a fixed set of demo notes or with generated
 * ones in two degrees of realism. A Body gathers a note's text, its attribute runs and the specs
 * of its inline attachments side by side; addNote writes the note first and then those
 * attachments, which need the written note. Tables and pictures take a second call by the writer
 * of the note, matched to the body by identifier. Folders come before the notes and subfolders
 * that refer to them. The generators take their choices from one seeded sequence, so adding,
 * dropping or moving a draw changes all that follows it.
 */
#include "NotesSim/DemoLibrary.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "NotesSim/LibraryWriter.h"
#include "Platform/UUID.h"
#include "Platform/Unicode.h"

namespace velloran::DemoLibrary {

namespace {

// One run of a paragraph: its text and attributes, and the row of the inline attachment it stands for.
struct Piece {
    std::string text;
    ParsedRun run;
    // Set for tags, mentions and note links; Body::add collects it so that addNote can write the
    // row once the note exists.
    std::optional<InlineAttachmentSpec> inlineAttachment = std::nullopt;
};

// Gives the attachment a fresh identifier and puts the same one in the run, which is what ties the
// character in the text to its row. The run has to be built before the spec is moved into the
// result.
Piece inlineAttachment(InlineAttachmentSpec spec) {
    spec.identifier = newUUIDString();
    ParsedRun run{.attachmentID = spec.identifier, .attachmentUTI = spec.typeUTI};
    return {LibraryWriter::attachmentCharacter, run, std::move(spec)};
}
Piece tag(const std::string& name) { return inlineAttachment({.typeUTI = LibraryWriter::hashtagUTI, .altText = "#" + name}); }
Piece mention(const std::string& name) {
    return inlineAttachment({.typeUTI = LibraryWriter::mentionUTI, .altText = "@" + name});
}
// The target's UUID goes into the token, so the note linked to must already be written.
Piece noteLink(const std::string& text, const std::string& uuid) {
    return inlineAttachment({.typeUTI = LibraryWriter::noteLinkUTI, .altText = text, .token = "applenotes:note/" + uuid});
}

// Builds a stored body paragraph by paragraph, each paragraph of one or more runs.
class Body {
public:
    // A paragraph of plain text in the given style.
    Body& line(const std::string& text, ParsedRun style = {}) { return add({{text, style}}, style); }
    Body& title(const std::string& text) { return line(text, {.styleType = StoredStyle::title}); }
    Body& heading(const std::string& text) { return line(text, {.styleType = StoredStyle::heading}); }
    Body& subheading(const std::string& text) { return line(text, {.styleType = StoredStyle::subheading}); }
    Body& code(const std::string& text) { return line(text, {.styleType = StoredStyle::monospaced}); }
    Body& bullet(const std::string& text, int64_t indent = 0) {
        return line(text, {.styleType = StoredStyle::bullet, .indent = indent});
    }
    Body& dashed(const std::string& text) { return line(text, {.styleType = StoredStyle::dashed}); }
    Body& numbered(const std::string& text) { return line(text, {.styleType = StoredStyle::numbered}); }
    Body& check(const std::string& text, bool done) {
        return line(text, {.styleType = StoredStyle::checklist, .checklistDone = done ? 1 : 0});
    }
    Body& quote(const std::string& text) { return line(text, {.blockQuote = 1}); }
    // A line of tags, as Notes stores tags typed into a note.
    Body& tags(const std::vector<std::string>& names) {
        // Tags become separate runs with a plain one-space run between them: two names give three
        // pieces. With no names there are no pieces, and add leaves the body unchanged, without
        // even an empty line.
        std::vector<Piece> pieces;
        for (const auto& name : names) {
            if (!pieces.empty()) pieces.push_back({" ", {}});
            pieces.push_back(tag(name));
        }
        return add(pieces);
    }
    // A paragraph of several runs in order.
    Body& add(const std::vector<Piece>& runs, const ParsedRun& paragraph = {}) {
        // Appends one paragraph, keeping text and runs in step: the run lengths always add up to
        // the UTF-16 length of the text. An empty list adds nothing, not even a newline.
        for (size_t i = 0; i < runs.size(); ++i) {
            if (runs[i].inlineAttachment) inlineAttachments_.push_back(*runs[i].inlineAttachment);
            ParsedRun run = runs[i].run;
            // Style, indent, checklist state and block quote belong to the whole paragraph, so
            // they replace whatever the single run carried; weight, link and attachment stay the
            // run's own.
            run.styleType = paragraph.styleType;
            run.indent = paragraph.indent;
            run.checklistDone = paragraph.checklistDone;
            run.blockQuote = paragraph.blockQuote;
            // The newline is counted in the last run of the paragraph, so no text is left without
            // a run. The title "Pancakes" becomes one run of length 9.
            std::string text = runs[i].text + (i + 1 == runs.size() ? "\n" : "");
            // Length is in UTF-16 units, not bytes: "支持" is 6 bytes of UTF-8 but counts as 2.
            run.length = static_cast<int64_t>(Unicode::utf16Length(text));
            note_.text += text;
            note_.runs.push_back(run);
        }
        return *this;
    }
    // Places the attachment character alone in a paragraph. The content is not stored here: the
    // caller adds it with lib.addAttachment under the same identifier, after the note is written.
    Body& attachment(const std::string& identifier, const std::string& uti) {
        return add({{LibraryWriter::attachmentCharacter, ParsedRun{.attachmentID = identifier, .attachmentUTI = uti}}});
    }
    const ParsedNote& note() const { return note_; }
    const std::vector<InlineAttachmentSpec>& inlineAttachments() const { return inlineAttachments_; }

private:
    ParsedNote note_;
    std::vector<InlineAttachmentSpec> inlineAttachments_;
};

// Takes the spec by value and overwrites its body, so a body set by the caller is lost. The note
// goes first because the inline attachments are added to the WrittenNote it returns.
WrittenNote addNote(LibraryWriter& lib, NoteSpec spec, const Body& body) {
    spec.body = body.note();
    auto note = lib.addNote(spec);
    for (const auto& attachment : body.inlineAttachments()) lib.addInlineAttachment(note, attachment);
    return note;
}

// A 2x2 PNG picture, red and blue.
const std::vector<uint8_t> demoPNG = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00,
    0x00, 0xFD, 0xD4, 0x9A, 0x73, 0x00, 0x00, 0x00, 0x11, 0x49, 0x44, 0x41, 0x54, 0x78,
    0xDA, 0x63, 0xF8, 0xCF, 0x00, 0x04, 0x20, 0xE2, 0x3F, 0x90, 0x00, 0x00, 0x1B, 0xF2,
    0x03, 0xFD, 0x21, 0x8E, 0x88, 0x90, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44,
    0xAE, 0x42, 0x60, 0x82,
};

// 24 years with 6 leap days are 8,766 days, times 86,400 seconds. The dates of all notes are
// counted from here, not from the current time, so they don't shift from one run to the next.
const double demoStart = 757382400;  // 2025-01-01 00:00:00 UTC in seconds since 2001

// fontWeight holds weight and slant in one number: 1 is bold, 2 italic, and BodyAccessibility
// reads 3 as both.
ParsedRun bold() { return {.fontWeight = 1}; }
ParsedRun italic() { return {.fontWeight = 2}; }
ParsedRun link(const std::string& url) { return {.link = url}; }

}  // namespace

// Keeps the WrittenNote of those notes that later get an attachment or are linked to by UUID; that
// is why the order of the notes matters, for instance the plan before the standup that links to
// it.
void write(const std::filesystem::path& databasePath) {
    LibraryWriter lib(databasePath, {.wal = true});
    auto icloud = lib.addAccount("iCloud");
    auto notes = lib.addFolder({.title = "Notes", .account = icloud});
    auto work = lib.addFolder({.title = "工作", .account = icloud});
    auto projects = lib.addFolder({.title = "项目", .account = icloud, .parent = work});
    auto meetings = lib.addFolder({.title = "Meetings", .account = icloud, .parent = work});
    auto life = lib.addFolder({.title = "生活", .account = icloud});
    auto recipes = lib.addFolder({.title = "Recipes", .account = icloud, .parent = life});
    auto reading = lib.addFolder({.title = "读书笔记", .account = icloud});
    // The folder type, not the title, sets this folder apart from the others.
    auto trash = lib.addFolder({.title = "Recently Deleted", .account = icloud, .folderType = 1});

    // Each note is modified seven hours after the one before and created a day before its own
    // modification. The first is modified at 2025-01-01 07:00 UTC, and the 31st at 2025-01-10
    // 01:00. Dates in titles have no bearing on this.
    double clock = demoStart;
    auto add = [&](const std::string& title, int64_t folder, const Body& body, NoteSpec extra = {}) {
        clock += 3600 * 7;
        // These five fields replace whatever `extra` held, so it serves for the rest, such as
        // `locked` or `participants`. The title is given here and again as the body's first line;
        // the two are not derived from each other.
        extra.title = title;
        extra.folder = folder;
        extra.account = icloud;
        extra.created = clock - 86400;
        extra.modified = clock;
        return addNote(lib, extra, body);
    };

    auto welcome = add("欢迎使用 Quorvel", notes,
                       Body()
                           .title("欢迎使用 Quorvel")
                           .line("这是一个演示资料库，里面有各种格式的笔记。")
                           .add({{"支持", {}}, {"粗体", bold()}, {"、", {}}, {"斜体", italic()}, {"和", {}},
                                 {"链接", link("https://example.com/quorvel")}, {"。", {}}})
                           .tags({"演示", "入门"}));
    auto plan = add("Q3 项目计划", projects,
                    Body()
                        .title("Q3 项目计划")
                        .heading("目标")
                        .numbered("完成搜索索引")
                        .numbered("发布命令行工具")
                        .numbered("编辑器增强上线")
                        .heading("待办")
                        .check("整理需求文档", true)
                        .check("评审接口设计", true)
                        .check("编写测试", false)
                        .check("准备发布说明", false)
                        .subheading("进度表")
                        .attachment("DEMO-TABLE-1", "com.apple.notes.table")
                        .tags({"工作", "计划"}));
    // The identifier must equal the one given to Body::attachment above, or the character in the
    // text and the table would not refer to each other.
    lib.addAttachment(plan, {.identifier = "DEMO-TABLE-1",
                             .typeUTI = "com.apple.notes.table",
                             .tableCells = {{"任务", "负责人", "状态"}, {"搜索索引", "小林", "完成"}, {"命令行", "阿杰", "进行中"}}});
    auto standup = add("Weekly standup", meetings,
                       Body()
                           .title("Weekly standup")
                           .heading("Done")
                           .bullet("Shipped the store reader")
                           .bullet("Fixed the folder tree order", 1)
                           .heading("Next")
                           .dashed("Search ranking")
                           .dashed("Backlinks panel")
                           .add({{"See ", {}}, noteLink("Q3 项目计划", plan.uuid), {", ask ", {}}, mention("Lin")})
                           .tags({"meeting"}));
    add("接口设计评审", meetings,
        Body()
            .title("接口设计评审")
            .line("参会：产品、后端、前端")
            .quote("所有写入都要先备份，再校验。")
            .code("velloran notes.append --id <uuid>")
            .tags({"工作"}));
    auto photo = add("周末的照片", life,
                     Body().title("周末的照片").line("公园里拍的：").attachment("DEMO-IMAGE-1", "public.png").tags({"生活"}));
    lib.addAttachment(photo, {.identifier = "DEMO-IMAGE-1",
                              .typeUTI = "public.png",
                              .media = MediaSpec{.identifier = "DEMO-MEDIA-1", .filename = "park.png", .bytes = demoPNG}});
    add("番茄炒蛋", recipes,
        Body()
            .title("番茄炒蛋")
            .heading("材料")
            .bullet("番茄 2 个")
            .bullet("鸡蛋 3 个")
            .bullet("盐、糖少许")
            .heading("步骤")
            .numbered("鸡蛋打散炒熟盛出")
            .numbered("番茄炒软出汁")
            .numbered("倒回鸡蛋翻炒调味")
            .tags({"菜谱"}));
    add("Pancakes", recipes,
        Body()
            .title("Pancakes")
            .bullet("1 cup flour")
            .bullet("1 egg")
            .bullet("1 cup milk")
            .line("Whisk, rest 10 minutes, fry on medium heat.")
            .tags({"recipe", "breakfast"}));
    add("购物清单", life,
        Body()
            .title("购物清单")
            .check("牛奶", false)
            .check("面包", true)
            .check("咖啡豆", false)
            .check("Batteries (AA)", false));
    auto book = add("《思考，快与慢》", reading,
                    Body()
                        .title("《思考，快与慢》")
                        .quote("我们对自己认为熟悉的事物确信不疑。")
                        .line("系统 1 快速、直觉；系统 2 缓慢、费力。")
                        .tags({"读书", "心理学"}));
    add("Reading list 2025", reading,
        Body()
            .title("Reading list 2025")
            .check("Thinking, Fast and Slow", true)
            .check("The Pragmatic Programmer", false)
            .add({{"Notes on the first book: ", {}},
                  {"思考，快与慢", link("notes://showNote?identifier=" + book.uuid)}})
            .tags({"reading"}));
    auto kyoto = add("Travel: Kyoto", life,
        Body()
            .title("Travel: Kyoto")
            .heading("Itinerary")
            .numbered("Fushimi Inari at sunrise")
            .numbered("Arashiyama bamboo grove")
            .numbered("Gion in the evening")
            .add({{"Tickets: ", {}}, {"JR Pass", link("https://www.japanrailpass.net/")}})
            .subheading("Budget")
            .attachment("DEMO-TABLE-2", "com.apple.notes.table")
            .tags({"travel"}));
    lib.addAttachment(kyoto, {.identifier = "DEMO-TABLE-2",
                              .typeUTI = "com.apple.notes.table",
                              .tableCells = {{"Item", "Yen"}, {"Hotel", "60000"}, {"Rail pass", "50000"}}});
    add("密码本", notes, Body().title("密码本").line("不应被读出"), {.locked = true});
    add("家庭共享：假期安排", life, Body().title("家庭共享：假期安排").line("七月去海边。").tags({"家庭"}),
        {.participants = {"_mom", "_dad"}});
    add("旧草稿", trash, Body().title("旧草稿").line("已经删除的笔记。"));
    add("Ideas", notes,
        Body()
            .title("Ideas")
            .bullet("A quick-open panel for notes")
            .bullet("Outline view", 1)
            .bullet("Backlinks", 1)
            .add({{"Strike this", {.strikethrough = true}}, {" and ", {}}, {"underline that", {.underlined = true}}})
            .tags({"ideas"}));
    add("代码片段", work,
        Body()
            .title("代码片段")
            .code("for note in notes:")
            .code("    print(note.title)")
            .tags({"代码"}));
    add("会议纪要 2025-03-10", meetings,
        Body()
            .title("会议纪要 2025-03-10")
            .line("讨论了发布节奏与回滚方案。")
            .add({{"参考 ", {}}, {"欢迎使用 Quorvel", link("notes://showNote?identifier=" + welcome.uuid)}})
            .tags({"会议", "工作"}));
    // The remainders of the day vary the notes: odd days are in Chinese and even ones in English
    // with the item ticked, while every third day has the call instead of the exercise. Day 6
    // gives "2025-04-06", the English line, "Call grandma" ticked and the tag "journal".
    for (int day = 1; day <= 14; ++day) {
        auto date = "2025-04-" + std::string(day < 10 ? "0" : "") + std::to_string(day);
        add("日记 " + date, life,
            Body()
                .title("日记 " + date)
                .line(day % 2 ? "今天天气不错，出门散步。" : "A quiet day of reading and writing.")
                .check(day % 3 ? "运动 30 分钟" : "Call grandma", day % 2 == 0)
                .tags({day % 2 ? "日记" : "journal"}));
    }
}

void writeSynthetic(const std::filesystem::path& databasePath, int64_t count, uint32_t seed) {
    static const std::vector<std::string> words = {
        "笔记", "搜索", "索引", "项目", "会议", "计划", "设计", "测试", "发布", "备份", "阅读", "旅行",
        "note", "search", "index", "project", "meeting", "plan", "design", "test", "release", "backup",
        "reading", "travel", "数据库", "编辑器", "快捷键", "模板", "editor", "template", "shortcut"};
    LibraryWriter lib(databasePath, {.wal = true});
    auto account = lib.addAccount("iCloud");
    std::vector<int64_t> folders;
    for (const char* title : {"Notes", "工作", "生活", "Archive", "读书"})
        folders.push_back(lib.addFolder({.title = title, .account = account}));
    // The parent is picked by position: folders[1] is "工作", so reordering the titles above would
    // move this folder.
    folders.push_back(lib.addFolder({.title = "项目", .account = account, .parent = folders[1]}));

    std::mt19937 random(seed);
    // An index from 0 to size - 1. The size must not be zero, as the remainder would be undefined.
    // The remainder is taken by hand because the standard fixes the output of mt19937 but not that
    // of its distributions.
    auto pick = [&](size_t size) { return static_cast<size_t>(random() % size); };
    auto sentence = [&] {
        std::string text;
        // Draws the word count once, before the words: 6 to 17. A space follows each word except
        // the last, which gets the full stop.
        for (size_t w = 0, n = 6 + pick(12); w < n; ++w) text += words[pick(words.size())] + (w + 1 < n ? " " : "。");
        return text;
    };
    for (int64_t i = 0; i < count; ++i) {
        Body body;
        // The running number keeps titles distinct even where the same word is drawn twice.
        std::string title = words[pick(words.size())] + " " + std::to_string(i + 1);
        body.title(title);
        // 3 to 22 paragraphs after the title.
        for (size_t p = 0, n = 3 + pick(20); p < n; ++p) {
            // Checklist items, bullets and half-bold paragraphs get one draw in six each; the
            // other three values fall through to plain text, so about half the paragraphs are
            // plain.
            switch (pick(6)) {
                case 0: body.check(sentence(), pick(2) == 0); break;
                case 1: body.bullet(sentence(), static_cast<int64_t>(pick(2))); break;
                case 2: body.add({{sentence(), bold()}, {sentence(), {}}}); break;
                default: body.line(sentence()); break;
            }
        }
        body.tags({words[pick(words.size())]});
        // Up to three years before demoStart, to the second.
        double modified = demoStart - static_cast<double>(pick(3 * 365 * 86400));
        addNote(lib,
                {.title = title,
                 .folder = folders[pick(folders.size())],
                 .account = account,
                 .created = modified - 86400,
                 .modified = modified},
                body);
    }
}

namespace {

// Counts code points by skipping UTF-8 continuation bytes, those of the form 10xxxxxx: "番茄 2" has
// 8 bytes and gives 4. The text must be valid UTF-8.
size_t characterCount(std::string_view text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Random draws that depend on the generator's numbers alone.
class Draws {
public:
    explicit Draws(uint32_t seed) : random_(seed) {}
    uint64_t next() { return random_(); }
    // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53. The
    // result is at least 0 and always below 1, which normal() relies on.
    double fraction() { return static_cast<double>(random_() >> 11) * 0x1p-53; }
    // From 0 to n - 1; n must not be zero.
    size_t below(size_t n) { return static_cast<size_t>(random_() % n); }
    // Both ends are included: between(2, 5) can give 2, 3, 4 or 5. `low` must not exceed `high`.
    size_t between(size_t low, size_t high) { return low + below(high - low + 1); }
    // A standard normal value by the Box-Muller transform, using its cosine half. Each call takes
    // two draws from the sequence.
    double normal() {
        // Turned round from [0, 1) so that the logarithm below never gets zero.
        double u = 1.0 - fraction();  // in (0, 1]
        return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * std::numbers::pi * fraction());
    }
    // An index into the weights, in proportion to them.
    size_t weighted(const std::vector<int>& weights) {
        // Takes a point below the total and subtracts weights until it turns negative. With
        // weights 30, 20, 12 and a point of 55, the steps are 25, 5 and -7, giving index 2. The
        // loop needs no bound because the point is below the total; the weights must not be
        // negative and their total must be above zero.
        int total = 0;
        for (int w : weights) total += w;
        auto at = static_cast<int>(below(static_cast<size_t>(total)));
        for (size_t i = 0;; ++i) {
            at -= weights[i];
            if (at < 0) return i;
        }
    }

private:
    std::mt19937_64 random_;
};

// Writes the words of one note in its language, with a word of the other language now and then, until
// the note would pass its length.
class RealisticText {
public:
    // Keeps references to the draws and both word lists, so they must outlive this object.
    // `length` is the note's whole budget in characters, shared by all the calls that follow.
    RealisticText(Draws& draws, const WeightedWords& english, const WeightedWords& chinese, bool isChinese,
                  size_t length)
        : draws_(draws), english_(english), chinese_(chinese), chineseNote_(isChinese), left_(length) {}

    bool full() const { return left_ == 0; }

    // Up to `count` words, spaced in English and around English words in Chinese, with a comma now and
    // then between Chinese words.
    std::string words(size_t count) {
        std::string out;
        bool lastLatin = false;
        for (size_t w = 0; w < count; ++w) {
            // One draw decides the language of the word: Chinese notes get an English word in 8 of
            // 100 cases, English notes a Chinese one just as often.
            bool latin = chineseNote_ ? draws_.fraction() < foreignShare : draws_.fraction() >= foreignShare;
            std::string piece;
            // The separator is part of the piece, so it is charged together with its word and
            // never left dangling. In a Chinese note a space stands on either side of an English
            // word, and a comma comes before the 7th, 13th and later sixth words if both
            // neighbours are Chinese.
            if (w > 0) piece = !chineseNote_ || latin || lastLatin ? " " : w % 6 == 0 ? "，" : "";
            piece += (latin ? english_ : chinese_).pick(draws_.next());
            // The word that does not fit is dropped whole, and its draws are spent all the same.
            if (!take(piece)) break;
            out += piece;
            lastLatin = latin;
        }
        return out;
    }

    // Words as a sentence: capitalised in English, with a full stop. Empty once the note is full.
    std::string sentence(size_t count) {
        std::string out = words(count);
        if (out.empty()) return out;
        // Touches ASCII letters alone, so an English sentence that opens with a Chinese word stays
        // as it is.
        if (!chineseNote_ && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
        std::string stop = chineseNote_ ? "。" : ".";
        // When the words have used up the budget exactly, the sentence ends without its stop,
        // keeping to the length.
        if (take(stop)) out += stop;
        return out;
    }

    // A paragraph of sentences, or of a few words for a heading or a list item.
    std::string paragraph(size_t sentences, size_t low, size_t high) {
        std::string out;
        for (size_t i = 0; i < sentences && !full(); ++i) {
            std::string next = sentence(draws_.between(low, high));
            if (next.empty()) break;
            if (!out.empty() && !chineseNote_ && take(" ")) out += ' ';
            out += next;
        }
        return out;
    }

private:
    static constexpr double foreignShare = 0.08;

    // Counts the piece against the length; false, and the note full, once it does not fit.
    bool take(std::string_view piece) {
        size_t size = characterCount(piece);
        // Sets the budget to zero even if a few characters were left, so that full() turns true
        // and the callers' loops end. With 3 left, the 5 characters of " note" are refused and the
        // note ends 3 short.
        if (size > left_) {
            left_ = 0;
            return false;
        }
        left_ -= size;
        return true;
    }

    Draws& draws_;
    const WeightedWords& english_;
    const WeightedWords& chinese_;
    bool chineseNote_;
    size_t left_;
};

}  // namespace

void writeRealistic(const std::filesystem::path& databasePath, int64_t count, const WeightedWords& english,
                    const WeightedWords& chinese, uint32_t seed) {
    LibraryWriter lib(databasePath, {.wal = true});
    auto account = lib.addAccount("iCloud");
    std::vector<int64_t> folders;
    for (const char* title : {"Notes", "工作", "生活", "Meetings", "读书笔记", "Recipes", "旅行", "Archive", "学习",
                              "Ideas", "Reading", "草稿"})
        folders.push_back(lib.addFolder({.title = title, .account = account}));
    folders.push_back(lib.addFolder({.title = "项目", .account = account, .parent = folders[1]}));
    // Matched to `folders` by position, the last 6 being for the nested "项目". Both lists must have
    // the same number of entries, now 13: the index drawn from one is used in the other.
    const std::vector<int> folderWeights = {30, 20, 12, 10, 8, 6, 5, 4, 2, 1, 1, 1, 6};
    const std::vector<std::string> tagNames = {"todo", "idea", "重要", "待办", "review", "家",
                                               "工作", "reading", "project", "草稿"};
    // ln 400 and a spread that puts the mean near 640.
    const double lengthMedianLog = std::log(400.0);
    constexpr double lengthSpread = 0.97;
    constexpr double fiveYears = 5 * 365.25 * 86400;

    Draws draws(seed);
    for (int64_t i = 0; i < count; ++i) {
        bool isChinese = draws.fraction() < 0.6;
        // A normal draw of 0 gives 400 characters and a draw of 1 gives 400 × e^0.97, about 1,055.
        // The few beyond 50 or 5,000 are set to the limit.
        auto length = static_cast<size_t>(
            std::clamp(std::round(std::exp(lengthMedianLog + lengthSpread * draws.normal())), 50.0, 5000.0));
        RealisticText text(draws, english, chinese, isChinese, length);
        // The title is taken from the same budget as the body, so it counts towards the length.
        // Newlines and tags do not.
        std::string title = text.words(draws.between(2, 5));
        Body body;
        body.title(title);
        while (!text.full()) {
            // A single draw settles the kind: headings below 0.06, bullets to 0.16, checklist
            // items to 0.24, numbered items to 0.28 and plain paragraphs above. A draw of 0.2
            // makes a one-sentence item of up to 10 words, then a checklist entry.
            double style = draws.fraction();
            bool heading = style < 0.06, item = !heading && style < 0.28;
            std::string paragraph = heading ? text.paragraph(1, 2, 4)
                                    : item  ? text.paragraph(1, 3, 10)
                                            : text.paragraph(draws.between(1, 4), 4, 16);
            // Reached when not even the first word fitted; without it an empty paragraph would end
            // the note.
            if (paragraph.empty()) break;
            if (heading) body.heading(paragraph);
            else if (style < 0.16) body.bullet(paragraph);
            else if (style < 0.24) body.check(paragraph, draws.below(2) == 0);
            else if (item) body.numbered(paragraph);
            else body.line(paragraph);
        }
        // A quarter of the notes get tags, and a third of those draw a second one. A second equal
        // to the first is dropped, so about three tagged notes in ten end up with two.
        if (draws.fraction() < 0.25) {
            std::vector<std::string> tags = {tagNames[draws.below(tagNames.size())]};
            if (draws.below(3) == 0) tags.push_back(tagNames[draws.below(tagNames.size())]);
            if (tags.size() == 2 && tags[0] == tags[1]) tags.pop_back();
            body.tags(tags);
        }
        // Modified within the five years before demoStart, and created up to a year before that.
        double modified = demoStart - draws.fraction() * fiveYears;
        addNote(lib,
                {.title = title,
                 .folder = folders[draws.weighted(folderWeights)],
                 .account = account,
                 .created = modified - draws.fraction() * fiveYears / 5,
                 .modified = modified},
                body);
    }
}

}  // namespace velloran::DemoLibrary
