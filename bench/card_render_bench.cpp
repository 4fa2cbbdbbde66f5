// Card rendering with headless Chromium: a ten-card post (cover, eight content cards of Chinese and
// English text, closing card) written with one browser for the whole post, next to a browser started
// for every card. Reported: cards per second, and the share of the post's time spent starting the
// browser (the first card's time less a later card's, over the whole post).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "PublishKit/CardSnapshot.h"
#include "PublishKit/XHSCards.h"
#include "Tests/Support/ScopedEnv.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

PublishDoc tenCardPost() {
    PublishDoc document;
    document.title = "周末读书笔记 Weekend reading";
    const std::string chinese = "今天读完了一本关于城市与记忆的书。作者用很多细节写出街道的变化，让人想起小时候走过的路。";
    const std::string english = "The chapters move between maps and memories, and every street has a story of its own. ";
    for (int card = 0; card < 8; ++card) {
        document.blocks.push_back({.kind = PublishBlock::Kind::heading, .level = 2, .text = "第 " + std::to_string(card + 1) + " 章"});
        for (int paragraph = 0; paragraph < 2; ++paragraph)
            document.blocks.push_back({.kind = PublishBlock::Kind::paragraph, .text = chinese + english});
        document.blocks.push_back({.kind = PublishBlock::Kind::quote, .text = "记忆是一座城市的第二张地图。"});
        document.blocks.push_back({.kind = PublishBlock::Kind::code, .text = "for street in city:\n    walk(street)"});
    }
    return document;
}

// Times each card, handing the drawing on to the renderer that does it.
class TimedRenderer : public CardRenderer {
public:
    explicit TimedRenderer(CardRenderer& renderer) : renderer_(renderer) {}
    std::string png(const std::string& html, int width, int height) override {
        auto start = Clock::now();
        auto bytes = renderer_.png(html, width, height);
        times.push_back(seconds(Clock::now() - start));
        return bytes;
    }
    std::vector<double> times;

private:
    CardRenderer& renderer_;
};

// The alternative to one browser for the whole post.
class BrowserPerCard : public CardRenderer {
public:
    std::string png(const std::string& html, int width, int height) override {
        return CardSnapshot().png(html, width, height);
    }
};

// Over all posts: cards per second of wall time and, with one browser a post, the share of that time
// spent starting it.
template <typename Renderer>
void BM_TenCardPost(benchmark::State& state) {
    ScratchFolder folder{"card-bench"};
    ScopedEnv temporary{"TMPDIR", folder.path().string()};
    auto document = tenCardPost();
    PublishOptions options;
    options.ending = "谢谢阅读";
    double cards = 0;
    double total = 0;
    double startup = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        std::vector<double> times;
        {
            Renderer renderer;
            TimedRenderer timed(renderer);
            auto output = XHSCards::write(document, options, folder.path(), std::nullopt, {}, std::nullopt,
                                          std::nullopt, true, &timed);
            if (output.files.size() != 10) state.SkipWithError("the post is not ten cards");
            times = timed.times;
        }  // a browser kept for the post stops here, inside the post's time
        double post = seconds(Clock::now() - start);
        state.SetIterationTime(post);
        std::vector<double> later(times.begin() + 1, times.end());
        std::nth_element(later.begin(), later.begin() + later.size() / 2, later.end());
        cards += static_cast<double>(times.size());
        total += post;
        startup += times.front() - later[later.size() / 2];
    }
    state.counters["cards_per_second"] = cards / total;
    if constexpr (std::is_same_v<Renderer, CardSnapshot>) state.counters["browser_start_share"] = startup / total;
}
BENCHMARK_TEMPLATE(BM_TenCardPost, CardSnapshot)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TenCardPost, BrowserPerCard)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
