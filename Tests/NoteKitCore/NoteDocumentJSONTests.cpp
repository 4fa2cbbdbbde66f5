/*
 * Pins down the JSON form of a note document in both directions. Writing is compared with exact
 * strings, so key order, key names and left-out optionals are all part of the contract. Reading is
 * checked by sending blocks through text and back, by feeding it nulls and unknown keys, and by
 * asking that each listed fault raises a JSONReadError with the right kind and key. The final test
 * covers the nesting limit.
 */
#include <gtest/gtest.h>

#include <functional>

#include "BlockShorthand.h"
#include "NoteKitCore/Document/NoteDocumentJSON.h"

using namespace velloran;
using nlohmann::json;

TEST(NoteDocumentJSON, WritesTheDocumentFormWithSortedKeysAndWholeSecondDates) {
    // The created date has a fraction of .75 seconds on purpose: writing cuts it to whole seconds,
    // and the comparison after the round trip depends on that difference.
    NoteMeta meta{NoteRef{"U-1", 42, "x-coredata://S/ICNote/p42"},
                  "标题",
                  {"iCloud", "备忘录"},
                  "iCloud",
                  *Date::parseISO8601("2025-03-01T08:15:30.75Z"),
                  *Date::parseISO8601("2025-03-02T00:00:00Z"),
                  false,
                  false,
                  {"work"},
                  "notes://showNote?identifier=U-1"};
    NoteDoc doc{meta,
                {HeadingBlock{1, {text("H")}}, ParagraphBlock{{text("a "), TagInline{"work"}}},
                 ChecklistBlock{{CheckItem{true, {text("x")}, 0}}}, ImageBlock{Attachment{"A1", "public.jpeg", {}, "/m/a.jpg"}},
                 DividerBlock{}}};
    // The dump is compared as one string, so a new or renamed field in any of these types breaks
    // it. Keys come out sorted because nlohmann's default object is an ordered map. The image's
    // unset filename leaves no key at all rather than a null.
    EXPECT_EQ(json(doc).dump(),
              R"({"blocks":[{"inlines":[{"bold":false,"italic":false,"strike":false,"text":"H","type":"text","underline":false}],"level":1,"type":"heading"},)"
              R"({"inlines":[{"bold":false,"italic":false,"strike":false,"text":"a ","type":"text","underline":false},{"text":"work","type":"tag"}],"type":"paragraph"},)"
              R"({"items":[{"done":true,"indent":0,"inlines":[{"bold":false,"italic":false,"strike":false,"text":"x","type":"text","underline":false}]}],"type":"checklist"},)"
              R"({"identifier":"A1","path":"/m/a.jpg","type":"image","typeUTI":"public.jpeg"},{"type":"divider"}],)"
              R"("meta":{"account":"iCloud","created":"2025-03-01T08:15:30Z","folderPath":["iCloud","备忘录"],"isLocked":false,"isShared":false,)"
              R"("modified":"2025-03-02T00:00:00Z","ref":{"pk":42,"scriptID":"x-coredata://S/ICNote/p42","uuid":"U-1"},"tags":["work"],)"
              R"("title":"标题","url":"notes://showNote?identifier=U-1"}})");

    auto back = json::parse(json(doc).dump()).get<NoteDoc>();
    EXPECT_EQ(back.blocks, doc.blocks);
    EXPECT_EQ(back.meta.created, *Date::parseISO8601("2025-03-01T08:15:30Z"));  // the fraction is not carried
    // Put the lost fraction back, so that the whole document can be compared and created is the
    // only field allowed to differ.
    back.meta.created = meta.created;
    EXPECT_EQ(back, doc);
}

TEST(NoteDocumentJSON, LeavesAbsentOptionalsOutAndKeepsFilePathKeysApart) {
    Attachment bare{"A", "public.data"};
    // An attachment's fields are written straight into the object that carries "type", not into a
    // nested one. That is why inline and block forms give the same text here.
    EXPECT_EQ(json(Inline(AttachmentInline{bare})).dump(), R"({"identifier":"A","type":"attachment","typeUTI":"public.data"})");
    EXPECT_EQ(json(Block(AttachmentBlock{bare})).dump(), R"({"identifier":"A","type":"attachment","typeUTI":"public.data"})");
    // An attachment on its own writes its location as "filePath", whereas the image block in the
    // test above writes "path". Merging the two names would break reading, which treats "filePath"
    // in an image block as an unknown key.
    EXPECT_EQ(json(Attachment{"A", "t", {}, "/p"}).dump(), R"({"filePath":"/p","identifier":"A","typeUTI":"t"})");
    EXPECT_EQ(json(NoteRef{"u"}).dump(), R"({"uuid":"u"})");
    EXPECT_EQ(json(Block(TableBlock{})).dump(), R"({"rows":[],"type":"table"})");
    EXPECT_EQ(json(Style{.strike = true}).dump(), R"({"bold":false,"italic":false,"strike":true,"underline":false})");
    EXPECT_EQ(json(ListKind::dashed).dump(), R"("dashed")");
    // A default meta has no url, and the key must then be missing, not null.
    NoteMeta meta;
    EXPECT_FALSE(json(meta).contains("url"));
}

TEST(NoteDocumentJSON, EveryBlockAndInlineKindReadsBackEqual) {
    Attachment full{"A", "public.png", "a.png", "/m/a.png"};
    // The list takes in the shapes that are easy to lose: a nested item with and without its own
    // child kind, table rows of unequal length, a table without rows, a quote within a quote, and
    // the largest indent. Since maximumIndent reads back, the limit is inclusive.
    Blocks blocks{
        HeadingBlock{3, {text("h", {.bold = true, .italic = true, .underline = true, .strike = true})}},
        ParagraphBlock{{LinkInline{"l", "https://x"}, NoteLinkInline{"n", NoteRef{"N", 7, {}}}, TagInline{"t"},
                        AttachmentInline{full}}},
        ListBlock{ListKind::numbered, {ListItem{{text("a")}, {ListItem{{text("b")}, {}}}}}},
        ListBlock{ListKind::bullet, {ListItem{{text("a")}, {ListItem{{text("b")}, {}}}, ListKind::dashed}}},
        ChecklistBlock{{CheckItem{false, {}, 0}, CheckItem{true, {}, maximumIndent}}},
        CodeBlock{"x\n y"},
        QuoteBlock{{QuoteBlock{{ParagraphBlock{{text("deep")}}}}}},
        TableBlock{{{{text("1")}, {}}, {{text("2")}}}},
        TableBlock{},
        ImageBlock{Attachment{"I", "public.jpeg", {}, ""}},
        AttachmentBlock{full},
        DividerBlock{},
    };
    // Going through text and not just a json value also tests the escaping of the newline in the
    // code block.
    auto back = json::parse(json(blocks).dump()).get<Blocks>();
    EXPECT_EQ(back, blocks);
    EXPECT_EQ(json(Attachment{"A", "t", "", {}}).get<Attachment>(), (Attachment{"A", "t", "", {}}));
}

TEST(NoteDocumentJSON, ReadingToleratesNullOptionalsAndUnknownKeys) {
    // A null under an optional key reads the same as a missing key, and a key the type does not
    // know is skipped whatever its value is.
    auto ref = json::parse(R"({"uuid":"u","pk":null,"scriptID":null,"extra":[1]})").get<NoteRef>();
    EXPECT_EQ(ref, NoteRef{"u"});
    // The "url" here would be of the wrong type for a link, but a text inline does not look at it,
    // so it raises no error.
    auto textInline = json::parse(
        R"({"type":"text","text":"t","bold":true,"italic":false,"underline":false,"strike":false,"url":5})").get<Inline>();
    EXPECT_EQ(textInline, text("t", {.bold = true}));
    // An image block reads its location from "path", so "filePath" counts as unknown and the
    // attachment ends up with neither filename nor path.
    auto image = json::parse(R"({"type":"image","identifier":"i","typeUTI":"u","filename":null,"filePath":"/ignored"})")
                     .get<Block>();
    EXPECT_EQ(image, Block(ImageBlock{Attachment{"i", "u"}}));
}

// The four kinds split the faults: keyNotFound for a missing key, valueNotFound for a null where a
// value is required, typeMismatch for the wrong JSON type, and dataCorrupted for the right type
// with a value that is not allowed. So level 1.5 is a typeMismatch, but level 0 is dataCorrupted.
TEST(NoteDocumentJSON, ReadingFailuresNameTheKey) {
    using Kind = JSONReadError::Kind;
    struct Case {
        const char* name;
        std::function<void()> read;
        Kind kind;
        const char* key;
        // Left null, the message is not compared; only the cases that give one check its wording.
        const char* message = nullptr;
    };
    // Each helper returns a read that runs later, inside the try block. The capture copies the
    // pointer and not the characters, so the text must outlive the call. That holds for literals
    // and for the date strings below, which live until the test ends.
    auto inlineFrom = [](const char* text) { return [=] { (void)json::parse(text).get<Inline>(); }; };
    auto blockFrom = [](const char* text) { return [=] { (void)json::parse(text).get<Block>(); }; };
    auto metaFrom = [](const char* text) { return [=] { (void)json::parse(text).get<NoteMeta>(); }; };
    // The rest of a valid meta, so that the date is the only fault in the three documents built
    // from it.
    const char* metaTail = R"("title":"t","folderPath":[],"account":"a","isLocked":false,"isShared":false,"tags":[])";
    std::string badDate = std::string(R"({"ref":{"uuid":"u"},"created":"2025-03-01 08:00","modified":"2025-03-01T08:00:00Z",)") +
                          metaTail + "}";
    // Date::parseISO8601 takes a fraction, as the first test shows, but the JSON reader refuses it
    // with dataCorrupted.
    std::string fractionDate = std::string(R"({"ref":{"uuid":"u"},"created":"2025-03-01T08:00:00.5Z","modified":"2025-03-01T08:00:00Z",)") +
                               metaTail + "}";
    std::string numberDate = std::string(R"({"ref":{"uuid":"u"},"created":0,"modified":"2025-03-01T08:00:00Z",)") +
                             metaTail + "}";
    // The key named is the one nearest the fault: a heading without a level inside a quote reports
    // "level", not "blocks". Two cases are less direct. Cells that are not arrays are reported
    // under "rows", and a bad "childKind" is reported under "kind". The document with an empty
    // meta also lacks blocks, yet the error is about "ref", so meta is read first.
    const Case cases[] = {
        {"missing strike", inlineFrom(R"({"type":"text","text":"t","bold":false,"italic":false,"underline":false})"),
         Kind::keyNotFound, "strike"},
        {"missing type", inlineFrom(R"({"text":"t"})"), Kind::keyNotFound, "type"},
        {"type with capital", inlineFrom(R"({"type":"Text","text":"t"})"), Kind::dataCorrupted, "type",
         "不认识的 Inline 类型"},
        {"type not a string", inlineFrom(R"({"type":1})"), Kind::typeMismatch, "type"},
        {"list kind as block type", blockFrom(R"({"type":"bullet"})"), Kind::dataCorrupted, "type",
         "不认识的 Block 类型"},
        {"unknown list kind", blockFrom(R"({"type":"list","kind":"star","items":[]})"), Kind::dataCorrupted, "kind"},
        {"pk as string", [] { (void)json::parse(R"({"uuid":"u","pk":"42"})").get<NoteRef>(); }, Kind::typeMismatch,
         "pk"},
        {"null required", blockFrom(R"({"type":"code","text":null})"), Kind::valueNotFound, "text"},
        {"done as string", blockFrom(R"({"type":"checklist","items":[{"done":"yes","inlines":[],"indent":0}]})"),
         Kind::typeMismatch, "done"},
        {"missing indent", blockFrom(R"({"type":"checklist","items":[{"done":true,"inlines":[]}]})"), Kind::keyNotFound,
         "indent"},
        {"fractional level", blockFrom(R"({"type":"heading","level":1.5,"inlines":[]})"), Kind::typeMismatch, "level"},
        {"cells not arrays", blockFrom(R"({"type":"table","rows":[["x"]]})"), Kind::typeMismatch, "rows"},
        {"nested quote fault", blockFrom(R"({"type":"quote","blocks":[{"type":"heading","inlines":[]}]})"),
         Kind::keyNotFound, "level"},
        {"date form", metaFrom(badDate.c_str()), Kind::dataCorrupted, "created"},
        {"date with a fraction", metaFrom(fractionDate.c_str()), Kind::dataCorrupted, "created"},
        {"date as number", metaFrom(numberDate.c_str()), Kind::typeMismatch, "created"},
        {"empty meta", [] { (void)json::parse(R"({"meta":{}})").get<NoteDoc>(); }, Kind::keyNotFound, "ref"},
        {"heading level beyond six", blockFrom(R"({"type":"heading","level":100000000,"inlines":[]})"),
         Kind::dataCorrupted, "level"},
        {"heading level zero", blockFrom(R"({"type":"heading","level":0,"inlines":[]})"), Kind::dataCorrupted, "level"},
        {"huge indent", blockFrom(R"({"type":"checklist","items":[{"done":true,"inlines":[],"indent":100000000}]})"),
         Kind::dataCorrupted, "indent"},
        {"negative indent", blockFrom(R"({"type":"checklist","items":[{"done":true,"inlines":[],"indent":-1}]})"),
         Kind::dataCorrupted, "indent"},
        {"unknown nested list kind",
         blockFrom(R"({"type":"list","kind":"bullet","items":[{"inlines":[],"children":[],"childKind":"x"}]})"),
         Kind::dataCorrupted, "kind"},
    };
    for (const auto& c : cases) {
        try {
            c.read();
            // This records a failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << c.name << ": read succeeded";
        } catch (const JSONReadError& error) {
            EXPECT_EQ(error.kind, c.kind) << c.name;
            EXPECT_EQ(error.key, c.key) << c.name;
            if (c.message) {
                EXPECT_EQ(error.message, c.message) << c.name;
            }
        }
    }
}

// Reading recurses once per nested quote or list item; a hostile document is refused with a clear
// error before the stack runs out, and nesting within the limit still reads.
TEST(NoteDocumentJSON, NestingDepthIsLimited) {
    using Kind = JSONReadError::Kind;
    // Builds the given number of quotes around one divider. Parsing happens here, outside the
    // checks, so what they measure is the conversion to blocks.
    auto nestedQuotes = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += R"({"type":"quote","blocks":[)";
        text += R"({"type":"divider"})";
        for (int i = 0; i < depth; ++i) text += "]}";
        return json::parse(text);
    };
    // Nests items and not lists: one list block holds a single chain of the given number of items.
    // They carry no "childKind", which is therefore optional.
    auto nestedItems = [](int depth) {
        std::string text = R"({"type":"list","kind":"bullet","items":[)";
        for (int i = 0; i < depth; ++i) text += R"({"inlines":[],"children":[)";
        for (int i = 0; i < depth; ++i) text += "]}";
        return json::parse(text + "]}");
    };
    // With the 1001 case below, this fixes the edge exactly: 1000 levels read and 1001 fail.
    // Neither the divider inside the quotes nor the list block around the items counts as a level.
    EXPECT_NO_THROW((void)nestedQuotes(1000).get<Block>());
    EXPECT_NO_THROW((void)nestedItems(1000).get<Block>());
    for (const auto& document : {nestedQuotes(50000), nestedItems(50000), nestedQuotes(1001)}) {
        try {
            (void)document.get<Block>();
            ADD_FAILURE() << "a document nested too deeply was read";
        } catch (const JSONReadError& error) {
            EXPECT_EQ(error.kind, Kind::dataCorrupted);
            EXPECT_EQ(error.message, "嵌套超过 1000 层");
        }
    }
    // The depth count starts afresh after a failure.
    EXPECT_NO_THROW((void)nestedQuotes(1000).get<Block>());
}
