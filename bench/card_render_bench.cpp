// Card rendering with headless Chromium: a ten-card post (cover, eight content cards of Chinese and
// English text, closing card) written with the renderer's two browser pages for the whole post, next to
// a browser started for every card, and a second post drawn by the renderer kept from the first.
// Reported: cards per second (overall and after the first card), the share of the post's time spent
// starting the browsers (the first card's time less a later card's, over the whole post), and the
// second post's first card.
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

// Times each card as it comes out, handing the drawing on to the renderer that does it.
class TimedRenderer : public CardRenderer {
public:
    explicit TimedRenderer(CardRenderer& renderer) : renderer_(renderer) {}
    std::string png(const std::string& html, int width, int height) override {
        auto start = Clock::now();
        auto bytes = renderer_.png(html, width, height);
        times.push_back(seconds(Clock::now() - start));
        return bytes;
    }
    void pngs(const std::vector<std::string>& pages, int width, int height, const Take& take) override {
        auto last = Clock::now();
        renderer_.pngs(pages, width, height, [&](size_t page, std::string png) {
            auto now = Clock::now();
            times.push_back(seconds(now - last));
            last = now;
            take(page, std::move(png));
        });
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

// The ten-card post written into a scratch folder, which is also where the browsers keep their profiles.
struct PostRun {
    ScratchFolder folder{"card-bench"};
    ScopedEnv temporary{"TMPDIR", folder.path().string()};
    PublishDoc document = tenCardPost();
    PublishOptions options;

    PostRun() { options.ending = "谢谢阅读"; }
    // The number of cards written.
    size_t write(CardRenderer& renderer) {
        return XHSCards::write(document, options, folder.path(), std::nullopt, {}, std::nullopt, std::nullopt, true,
                               &renderer)
            .files.size();
    }
};

// Over all posts: cards per second of wall time and, with one browser a post, the share of that time
// spent starting it.
template <typename Renderer>
void BM_TenCardPost(benchmark::State& state) {
    PostRun run;
    double cards = 0;
    double total = 0;
    double startup = 0;
    double first = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        std::vector<double> times;
        {
            Renderer renderer;
            TimedRenderer timed(renderer);
            if (run.write(timed) != 10) state.SkipWithError("the post is not ten cards");
            times = timed.times;
        }  // a browser kept for the post stops here, inside the post's time
        double post = seconds(Clock::now() - start);
        state.SetIterationTime(post);
        std::vector<double> later(times.begin() + 1, times.end());
        std::nth_element(later.begin(), later.begin() + later.size() / 2, later.end());
        cards += static_cast<double>(times.size());
        total += post;
        startup += times.front() - later[later.size() / 2];
        first += times.front();
    }
    state.counters["cards_per_second"] = cards / total;
    state.counters["cards_per_second_after_first"] = (cards - static_cast<double>(state.iterations())) / (total - first);
    if constexpr (std::is_same_v<Renderer, CardSnapshot>) state.counters["browser_start_share"] = startup / total;
}

// Two publishes in a row with the renderer the app keeps: the second post's first card, and its cards
// per second after the first.
void BM_SecondPublishWithTheKeptRenderer(benchmark::State& state) {
    PostRun run;
    double firstCard = 0;
    double cards = 0;
    double rest = 0;
    for (auto _ : state) {
        CardSnapshot kept(velloran::Clock::system(), std::chrono::minutes(3));
        run.write(kept);
        TimedRenderer timed(kept);
        auto start = Clock::now();
        auto written = run.write(timed);
        state.SetIterationTime(seconds(Clock::now() - start));
        if (written != 10) state.SkipWithError("the post is not ten cards");
        firstCard += timed.times.front();
        cards += static_cast<double>(timed.times.size() - 1);
        for (size_t i = 1; i < timed.times.size(); ++i) rest += timed.times[i];
    }
    state.counters["first_card_seconds"] = firstCard / static_cast<double>(state.iterations());
    state.counters["cards_per_second_after_first"] = cards / rest;
}
BENCHMARK(BM_SecondPublishWithTheKeptRenderer)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_TEMPLATE(BM_TenCardPost, CardSnapshot)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TenCardPost, BrowserPerCard)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
