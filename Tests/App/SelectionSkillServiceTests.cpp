// Skills on the selection over the real note service and its model client, against a model that takes
// every question and never answers: closing a skill stops its call, the editor's own edits go on in the
// meantime, and quitting does not wait for the model.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "App/ServiceAdapters.h"
#include "Tests/EditorKit/TriggerBed.h"
#include "Tests/NoteService/ServiceFixture.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/TestHTTPServer.h"

using namespace velloran;

TEST(SelectionSkillService, SkillsWaitingForASilentModelHoldNeitherTheEditsNorTheQuit) {
    ScratchFolder scratch("skills");
    // Made before the model, so that a failure below ends the model's connections before the editor goes.
    auto bed = std::make_unique<TriggerBed>(SessionTestbed::Options{.body = ParsedNote{"Plan\nx **b*", {}}});
    std::atomic<int> closedByEditor = 0;
    test::TestHTTPServer model([&](auto& exchange) {
        while (!exchange.clientClosed()) {
        }
        ++closedByEditor;
    });
    auto state = std::make_shared<LLMState>(scratch.path() / "state.sqlite");
    auto provider = state->save(
        {.kind = "openai", .name = "本地", .baseURL = model.url("/v1"), .model = "m-1", .contextTokens = 10'000, .isDefault = true});
    auto secrets = std::make_shared<FakeSecretStore>();
    secrets->set("sk-test", "llm." + provider.id);
    auto service = std::make_shared<NoteService>(NoteService::Setup{.llm = state, .secrets = secrets});
    bed->runtime->toolbarRuntime().skillProvider = std::make_shared<ServiceSkillProvider>(service);
    bed->start();
    // The loop runs and its clock moves in small steps, the shared workers not waited for.
    auto until = [&](const std::function<bool()>& condition) {
        return eventually([&] {
            bed->session.clock().advance(0.01);
            bed->session.loop().runUntilIdle();
            return condition();
        });
    };

    bed->session.hands().select({5_u16, 1_u16});
    for (size_t started = 1; started <= 2; ++started) {
        bed->runtime->toolbarRuntime().startSkill("润色", bed->capture());
        ASSERT_TRUE(until([&] { return model.requests().size() == started; }));
        bed->runtime->toolbarRuntime().closeSkill();
    }
    EXPECT_TRUE(until([&] { return closedByEditor == 2; })) << "closing a skill ends its model call";

    bed->session.hands().select({11_u16, 0_u16});
    bed->session.hands().type("*");
    EXPECT_TRUE(until([&] { return bed->text() == "Plan\nx b"; })) << "the conversion backs the note up meanwhile";
    EXPECT_EQ(bed->backupCount(), 1u);

    bed->session.hands().select({5_u16, 1_u16});
    bed->runtime->toolbarRuntime().startSkill("润色", bed->capture());
    EXPECT_TRUE(until([&] { return model.requests().size() == 3; }));
    auto quitting = std::chrono::steady_clock::now();
    bed->runtime->stop();
    bed.reset();
    // Far below the two minutes the model has to answer.
    EXPECT_LT(std::chrono::steady_clock::now() - quitting, std::chrono::seconds(10));
}
