// The editor's records and the note service's, converted both ways, and a streamed answer forwarded.
#include "App/ServiceAdapters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Tests/Support/Gate.h"

using namespace velloran;

// Each record is compared whole where its type has equality. The request is checked field by field
// instead, so a field added to it needs its own line here.
TEST(ServiceAdapters, ConvertRecordsFieldByField) {
    struct FolderCase {
        NavigatorFolder folder;
        NavigatorItem item;
    };
    // The detail joins the path with " / " and appends " · " and the count, so {"工作", "周报"} with
    // 12 notes reads "工作 / 周报 · 12 条", while the title is the last path part alone. An empty path
    // leaves the title empty and the detail starting at the separator, and 1234 is written without
    // digit grouping.
    const std::vector<FolderCase> folders{
        {{{"工作", "周报"}, 12}, {NavigatorItem::Folder{{"工作", "周报"}}, "周报", "工作 / 周报 · 12 条", ""}},
        {{{}, 0}, {NavigatorItem::Folder{{}}, "", " · 0 条", ""}},
        {{{"Notes"}, 1234}, {NavigatorItem::Folder{{"Notes"}}, "Notes", "Notes · 1234 条", ""}},
    };
    for (const auto& c : folders) EXPECT_EQ(ServiceRecords::folder(c.folder), c.item) << c.item.detail;

    // The same note is converted twice, so the flag alone decides whether the snippet is kept.
    NavigatorNote found{"A1B2", "周会", "工作 / 周报", "……本周进展……"};
    EXPECT_EQ(ServiceRecords::note(found, true), (NavigatorItem{NavigatorItem::Note{"A1B2"}, "周会", "工作 / 周报", "……本周进展……"}));
    EXPECT_EQ(ServiceRecords::note(found, false).snippet, "") << "a backlink has no snippet";

    struct ChunkCase {
        AssistantEvent event;
        AssistantChunk chunk;
    };
    const std::vector<ChunkCase> chunks{
        {AssistantTextEvent{"答"}, {AssistantChunk::Text{"答"}}},
        {AssistantSourceEvent{"U1", "来源"}, {AssistantChunk::Source{"U1", "来源"}}},
        {AssistantStatusEvent{"正在读取"}, {AssistantChunk::Status{"正在读取"}}},
        {AssistantNoticeEvent{"略去"}, {AssistantChunk::Notice{"略去"}}},
    };
    for (const auto& c : chunks) EXPECT_EQ(ServiceRecords::chunk(c.event), c.chunk);
    // Both events hold the same text, so only the kind of chunk can tell them apart.
    EXPECT_NE(ServiceRecords::chunk(AssistantStatusEvent{"答"}), ServiceRecords::chunk(AssistantTextEvent{"答"}));

    // The mentions are deliberately out of sorted order, so a conversion that sorted them would
    // fail below.
    AssistantAsk ask{.conversation = "C1",
                     .noteUUID = "N1",
                     .selection = "",
                     .includeNote = true,
                     .mentions = {"M2", "M1"},
                     .skill = "润色",
                     .history = {{"user", "问"}, {"assistant", "答"}},
                     .question = "再问"};
    auto request = ServiceRecords::request(ask);
    EXPECT_EQ(request.conversation, "C1");
    EXPECT_EQ(request.noteUUID, "N1");
    EXPECT_EQ(request.selection, "") << "an empty selection stays one";
    EXPECT_TRUE(request.includeNote);
    EXPECT_EQ(request.mentions, (std::vector<std::string>{"M2", "M1"}));
    EXPECT_EQ(request.skill, "润色");
    EXPECT_EQ(request.question, "再问");
    // A history turn has only a role and a text; the other two fields of the message must stay
    // empty.
    EXPECT_EQ(request.history, (std::vector<ChatMessage>{{"user", "问", {}, std::nullopt}, {"assistant", "答", {}, std::nullopt}}));

    // The missing second field and the empty third must each come through as they are, neither
    // turned into the other.
    AssistantConversationSummary summary{"C1", std::nullopt, "", Date{100}, 3};
    EXPECT_EQ(ServiceRecords::conversation(summary), (AssistantConversationItem{"C1", std::nullopt, "", Date{100}, 3}));
    EXPECT_EQ(ServiceRecords::turn({"assistant", "答"}), (AssistantTurn{"assistant", "答"}));
    EXPECT_EQ(ServiceRecords::skill({"润色", "", "edit"}), (SelectionSkill{"润色", "", "edit"}));
}

TEST(ServiceAdapters, ForwardTheAnswerWithItsEndAndStopTheServiceWhenStopped) {
    // The error is thrown after two yields, so both chunks must reach the reader before it does.
    auto ending = std::make_shared<AssistantStream>([](AssistantStream::Sink& sink) {
        sink.yield(AssistantTextEvent{"一"});
        sink.yield(AssistantSourceEvent{"U1", "来源"});
        throw VelloranError("LLM_FAILED", "模型没有回答。");
    });
    auto chunks = ServiceRecords::forward(ending);
    EXPECT_EQ(chunks.next(), (AssistantChunk{AssistantChunk::Text{"一"}}));
    EXPECT_EQ(chunks.next(), (AssistantChunk{AssistantChunk::Source{"U1", "来源"}}));
    try {
        chunks.next();
        ADD_FAILURE() << "the service's error ends the chunks";
    } catch (const VelloranError& error) {
        EXPECT_EQ(error.message, "模型没有回答。");
    }

    // Declared before the streams that refer to it, so it is destroyed after them.
    Gate stopped;
    auto endless = std::make_shared<AssistantStream>([&stopped](AssistantStream::Sink& sink) {
        sink.yield(AssistantTextEvent{"一"});
        Gate cancelled;
        sink.onCancel([&cancelled] { cancelled.open(); });
        cancelled.wait();
        stopped.open();
    });
    auto stopping = ServiceRecords::forward(endless);
    // Reading one chunk first shows the service's work is under way before the cancel.
    EXPECT_EQ(stopping.next(), (AssistantChunk{AssistantChunk::Text{"一"}}));
    stopping.cancel();
    // The gate opens only after the producer's own wait has returned, which ties it to the cancel
    // travelling from the forwarded stream back to the service's.
    EXPECT_TRUE(stopped.wait()) << "the service's work stops";
    // A cancelled reader gets this exception, unlike the service's own error above, which arrives
    // as a VelloranError with its message.
    EXPECT_THROW(stopping.next(), AssistantStopped);
}
