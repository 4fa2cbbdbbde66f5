// One look of the desktop session's presenter at the assistant's panel (its content drawn, as every
// 100 ms while the panel shows) with a 2 MB answer in the transcript; and the same look after each
// streamed piece of 8 KB. Goal: a median under 1 ms for a look at a transcript that did not change, so
// that a long answer left on screen costs the application nothing while the user does something else.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "EditorKit/AssistantPanel.h"
#include "Platform/Desktop/Screens.h"
#include "Platform/UI/UIApplication.h"
#include "Platform/Workspace.h"

using namespace velloran;

namespace {

constexpr size_t answerBytes = 2'000'000;
constexpr size_t pieceBytes = 8'192;

void require(bool condition, const char* what) {
    if (!condition) throw std::runtime_error(what);
}

class LaptopScreen final : public Screens {
public:
    std::vector<Screen> screens() override { return {{.frame = {0, 0, 1440, 900}, .visibleFrame = {0, 80, 1440, 795}}}; }
    std::optional<SessionPoint> mouseLocation() override { return std::nullopt; }
};

// Paragraphs of Chinese text, as a model's long answer comes: about 2 MB of UTF-8.
std::string longAnswer() {
    std::string answer;
    for (int paragraph = 1; answer.size() < answerBytes; ++paragraph)
        answer += "第" + std::to_string(paragraph) + "段：这是一个很长的回答里的一段文字，用来看页面在大回答下是否仍然流畅。\n\n";
    return answer;
}

// Whole characters of `text` from `at`, about `length` bytes.
std::string pieceAt(const std::string& text, size_t at, size_t length) {
    size_t end = std::min(text.size(), at + length);
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    return text.substr(at, end - at);
}

struct ShownAssistant {
    UIApplication ui;
    PanelPlacement placement{ui, std::make_shared<LaptopScreen>()};
    AssistantPanel panel{placement, std::make_shared<DesktopWorkspace>()};

    ShownAssistant() {
        panel.show({0, 25, 900, 700});
        panel.appendQuestion("写一个很长的回答");
    }
    void look() {
        auto content = panel.panel()->render();
        benchmark::DoNotOptimize(content.children.size());
    }
};

void BM_LookAtALongAnswer(benchmark::State& state) {
    ShownAssistant shown;
    auto answer = longAnswer();
    for (size_t at = 0; at < answer.size(); at += pieceBytes) shown.panel.appendAnswerText(pieceAt(answer, at, pieceBytes));
    shown.panel.finishAnswer(answer, {});
    require(shown.panel.transcriptPage().second > 200, "the answer is not paged");
    for (auto _ : state) shown.look();
    state.SetItemsProcessed(state.iterations());
}

void BM_LookAfterEachPiece(benchmark::State& state) {
    auto answer = longAnswer();
    std::optional<ShownAssistant> shown;
    size_t at = answer.size();
    for (auto _ : state) {
        if (at >= answer.size()) {
            state.PauseTiming();
            shown.emplace();
            at = 0;
            state.ResumeTiming();
        }
        auto piece = pieceAt(answer, at, pieceBytes);
        at += piece.size();
        shown->panel.appendAnswerText(piece);
        shown->look();
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_LookAtALongAnswer)->Name("AssistantLook/2MB")->UseRealTime()->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_LookAfterEachPiece)->Name("AssistantLookWhileStreaming/2MB")->UseRealTime()->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
