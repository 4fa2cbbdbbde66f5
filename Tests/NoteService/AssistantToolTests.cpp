/*
 * Checks the assistant's two tools at two levels. The first tests call AssistantTools directly, to
 * see how arguments written by a model are read and how the tools are declared. The last one sends
 * calls through the running service: the scripted model asks for one tool, the service runs it and
 * sends the result back, and the test reads that result from the final message of the second
 * request.
 */
#include <mutex>

#include "AssistantFixture.h"
#include "NoteService/AssistantTools.h"

using namespace velloran;
using nlohmann::json;
namespace events = velloran::OpenAIEvents;

TEST(AssistantToolArguments, AreReadLeniently) {
    struct Case {
        std::string arguments;
        AssistantTools::SearchArguments search;
        // A view: with a string here, GCC 12 at -O3 reports the table's strings as maybe uninitialised.
        std::optional<std::string_view> uuid;
    };
    // Every row goes through both readers, so the search rows also show that no uuid is found. A
    // missing or non-numeric limit becomes 8; a number loses its fraction and is held to 1 to 10,
    // so 3.9 gives 3, -4 gives 1 and 1e300 gives 10. That last value fits no integer type, so it
    // has to be bounded before it is converted.
    const Case cases[] = {
        {"{query", {"", 8}, std::nullopt},
        {"[1,2]", {"", 8}, std::nullopt},
        {R"({"query":"  周报\n"})", {"周报", 8}, std::nullopt},
        {R"({"query":7,"limit":0})", {"", 1}, std::nullopt},
        {R"({"query":"a","limit":50})", {"a", 10}, std::nullopt},
        {R"({"query":"a","limit":-4})", {"a", 1}, std::nullopt},
        {R"({"query":"a","limit":"5"})", {"a", 8}, std::nullopt},
        {R"({"query":"a","limit":3.9})", {"a", 3}, std::nullopt},
        {R"({"query":"a","limit":1e300})", {"a", 10}, std::nullopt},
        {R"({"uuid":"ABC"})", {"", 8}, "ABC"},
        {R"({"uuid":42})", {"", 8}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AssistantTools::searchArguments(c.arguments), c.search) << c.arguments;
        EXPECT_EQ(AssistantTools::readArguments(c.arguments), c.uuid) << c.arguments;
    }
}

TEST(AssistantToolArguments, TheToolsAreDeclaredAsTheModelExpectsThem) {
    const auto& specs = AssistantTools::specs();
    ASSERT_EQ(specs.size(), 2u);
    EXPECT_EQ(specs[0].name, "search_notes");
    // Compared as text, so the order of keys and the spacing count too. The default of 8 told to
    // the model has to agree with the one used when the arguments are read.
    EXPECT_EQ(
        specs[0].parameters,
        R"({"type":"object","properties":{"query":{"type":"string","description":"关键词"},"limit":{"type":"integer","description":"最多返回几条，默认 8"}},"required":["query"]})");
    EXPECT_EQ(specs[1].name, "read_note");
    EXPECT_EQ(specs[1].parameters, R"({"type":"object","properties":{"uuid":{"type":"string"}},"required":["uuid"]})");
}

TEST_F(AssistantTest, ToolResultsAreTextForTheModelWhateverTheCall) {
    // Twelve notes are more than the largest limit, so results of 8 and 10 come from the limit and
    // not from a lack of notes.
    for (int i = 0; i < 12; ++i) addNote(fmt::format("日志 {}", i), {fmt::format("日志内容 {}", i)});
    auto locked = library().addNote(
        {.title = "日志 保密", .folder = notesFolder, .modified = 100, .locked = true, .body = body({"日志 保密"})});
    std::string characters;
    // One character over the limit of 12000. Each takes three bytes in UTF-8, 36003 in all, so a
    // limit counted in bytes would cut far earlier and fail the test.
    for (int i = 0; i < 12001; ++i) characters += "字";
    auto longNote = addNote("长文", {characters});

    // Guards current, which the test writes and the server's handler reads on another thread.
    std::mutex mutex;
    ToolCall current;
    serve([&](size_t, const json& request) {
        // A tool result as the last message means the call has been run, so the model now answers;
        // otherwise it makes the current call.
        if (request["messages"].back()["role"] == "tool") return events::text("好") + events::done(1, 1);
        std::lock_guard guard(mutex);
        return events::toolCall(current.id, current.name, current.arguments) + events::done(1, 1);
    });
    start().syncIndex();

    auto hits = [](size_t count) {
        return [count](const std::string& result) { return json::parse(result).size() == count; };
    };
    auto is = [](std::string expected) { return [expected](const std::string& result) { return result == expected; }; };
    struct Case {
        std::string name;
        ToolCall call;
        std::function<bool(const std::string&)> result;
        std::vector<AssistantEvent> sources;
    };
    std::string omitted = std::string(Unicode::firstCharacters(characters, 12000)) + "\n\n（后面的内容太长，已省略）";
    // A source is expected just where a note's text was really handed over: the long note has one,
    // while the locked and missing notes and the searches have none.
    const Case cases[] = {
        {"arguments that are not JSON", {"c", "search_notes", "{query"}, is("[]"), {}},
        {"a blank query", {"c", "search_notes", R"({"query":" "})"}, is("[]"), {}},
        {"a limit of 0 asks for one", {"c", "search_notes", R"({"query":"日志","limit":0})"}, hits(1), {}},
        {"a limit of 50 asks for ten", {"c", "search_notes", R"({"query":"日志","limit":50})"}, hits(10), {}},
        {"no limit asks for eight", {"c", "search_notes", R"({"query":"日志"})"}, hits(8), {}},
        {"a limit as text asks for eight", {"c", "search_notes", R"({"query":"日志","limit":"5"})"}, hits(8), {}},
        {"a locked note's hit has no snippet",
         {"c", "search_notes", R"({"query":"保密"})"},
         [&](const std::string& result) {
             auto found = json::parse(result);
             return found.size() == 1 && found[0]["uuid"] == locked.uuid && found[0]["snippet"] == "";
         },
         {}},
        {"reading a locked note",
         {"c", "read_note", json{{"uuid", locked.uuid}}.dump()},
         is("这条笔记有密码，不能读取。"),
         {}},
        {"reading without a uuid", {"c", "read_note", R"({"id":"x"})"}, is("找不到这条笔记。"), {}},
        {"reading a uuid that is not text", {"c", "read_note", R"({"uuid":42})"}, is("找不到这条笔记。"), {}},
        {"reading a note that does not exist",
         {"c", "read_note", R"({"uuid":"没有这条"})"},
         is("找不到这条笔记。"),
         {}},
        {"reading a note over the limit",
         {"c", "read_note", json{{"uuid", longNote.uuid}}.dump()},
         is(omitted),
         {AssistantSourceEvent{longNote.uuid, "长文"}}},
        {"a name in another case", {"c", "Search_Notes", R"({"query":"日志"})"}, is("没有这个工具。"), {}},
    };
    for (const auto& c : cases) {
        {
            // The lock is let go before the question is asked. Held any longer, it would block the
            // handler while this thread waits for the answer.
            std::lock_guard guard(mutex);
            current = c.call;
        }
        auto before = sent().size();
        auto outcome = drain(service->assistant(question("查")));
        EXPECT_EQ(outcome.failure(), "") << c.name;
        auto bodies = sent();
        // Two requests for each question: one answered with the call, and one that carries its
        // result.
        ASSERT_EQ(bodies.size(), before + 2) << c.name;
        EXPECT_TRUE(c.result(bodies.back()["messages"].back()["content"])) << c.name;
        std::vector<AssistantEvent> sources;
        for (const auto& event : outcome.events)
            if (std::holds_alternative<AssistantSourceEvent>(event)) sources.push_back(event);
        EXPECT_EQ(sources, c.sources) << c.name;
    }
}
