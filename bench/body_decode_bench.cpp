// Decoding stored note bodies into blocks, beside zlib inflation alone on the same blobs (the anchor),
// and the Markdown export of the decoded notes.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>

#include "NoteKitCore/Document/BlockBuilder.h"
#include "NoteKitCore/Document/Gzip.h"
#include "NoteKitCore/Document/MarkdownExporter.h"
#include "NoteKitCore/Document/ProtobufDecoder.h"
#include "NotesSim/BodyEncoder.h"
#include "Platform/Unicode.h"

using namespace velloran;

namespace {

// Builds a note of mixed Chinese and Latin text in the shapes real notes have: headings, styled
// paragraphs with links and tags, nested lists, checklists, code and quotes.
class NoteGenerator {
public:
    // The fixed seed makes runs of the same build measure the same notes.
    explicit NoteGenerator(uint32_t seed) : random_(seed) {}

    // The target counts UTF-8 bytes and is checked between paragraphs, so a note ends at or
    // somewhat above it, never cut inside a paragraph.
    ParsedNote note(size_t targetBytes) {
        ParsedNote out;
        add(out, "周报 Weekly notes " + std::to_string(targetBytes) + "\n", ParsedRun{.styleType = 0});
        while (out.text.size() < targetBytes) paragraph(out);
        return out;
    }

private:
    std::string word() {
        static const std::vector<std::string> latin = {"meeting", "draft",  "review", "budget", "Quorvel", "notes",
                                                       "design",  "sprint", "API",    "release", "deadline", "idea"};
        static const std::vector<std::string> chinese = {"会议", "计划", "项目",     "进度", "讨论",   "总结",
                                                         "客户", "需求", "设计方案", "测试", "发布",   "问题"};
        // Half the words are Chinese and four in ten Latin. The remaining tenth is "2024" three
        // times in four, otherwise an emoji, which takes two UTF-16 units and so exercises
        // surrogate pairs.
        int pick = below(10);
        if (pick < 5) return chinese[static_cast<size_t>(below(static_cast<int>(chinese.size())))];
        if (pick < 9) return latin[static_cast<size_t>(below(static_cast<int>(latin.size())))];
        return below(4) == 0 ? "\U0001F680" : "2024";
    }

    std::string sentence(int words) {
        std::string out;
        for (int i = 0; i < words; ++i) {
            if (i > 0) out += below(3) == 0 ? "，" : " ";
            // About one word in forty becomes a tag.
            out += below(40) == 0 ? "#" + word() : word();
        }
        return out;
    }

    void paragraph(ParsedNote& note) {
        // Out of 20: 1 heading, 4 lists, 3 checklists, 1 code block, 1 quote and 10 styled lines,
        // so half the draws give running text.
        int kind = below(20);
        if (kind == 0) {
            add(note, sentence(4) + "\n", ParsedRun{.styleType = 1});
        } else if (kind < 5) {
            int64_t style = 100 + below(3);
            // The line count, 2 to 6, is drawn once in the loop's initializer; drawing it in the
            // condition would change the bound on every pass.
            for (int i = 0, n = 2 + below(5); i < n; ++i)
                add(note, sentence(3 + below(8)) + "\n", ParsedRun{.styleType = style, .indent = below(3)});
        } else if (kind < 8) {
            for (int i = 0, n = 2 + below(5); i < n; ++i)
                add(note, sentence(3 + below(8)) + "\n",
                    ParsedRun{.styleType = 103, .indent = below(2), .checklistDone = below(2)});
        } else if (kind == 8) {
            for (int i = 0, n = 1 + below(4); i < n; ++i)
                add(note, "let value = compute(" + std::to_string(i) + ")\n", ParsedRun{.styleType = 4});
        } else if (kind == 9) {
            add(note, sentence(12) + "\n", ParsedRun{.blockQuote = 1});
        } else {
            styledLine(note);
        }
    }

    void styledLine(ParsedNote& note) {
        for (int i = 0, n = 2 + below(6); i < n; ++i) {
            // Six of the eight values set one attribute each; 0 and 7 leave the piece plain.
            int style = below(8);
            ParsedRun run;
            if (style == 1) run.fontWeight = 1;
            if (style == 2) run.fontWeight = 2;
            if (style == 3) run.underlined = true;
            if (style == 4) run.strikethrough = true;
            if (style == 5) run.link = "https://example.com/" + std::to_string(below(1000));
            if (style == 6) run.link = "notes://showNote?identifier=6B1D2C4E-" + std::to_string(below(1000));
            add(note, sentence(2 + below(10)) + " ", run);
        }
        // The line break gets a run of its own, so no link or style of the last piece extends over
        // it.
        add(note, "\n", ParsedRun{});
    }

    // Appends text and its run together, which keeps the runs gapless and in text order. The
    // length is in UTF-16 units, not bytes: "会议 " followed by the rocket emoji is 11 bytes but 5
    // units. Callers leave the length unset, as it is overwritten here.
    void add(ParsedNote& note, const std::string& text, ParsedRun run) {
        run.length = static_cast<int64_t>(Unicode::utf16Length(text));
        note.text += text;
        note.runs.push_back(std::move(run));
    }

    // Both bounds of the distribution are inclusive, hence n - 1; n must be at least 1.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

    std::mt19937 random_;
};

// blobs[i] is the encoded form of notes[i], and textBytes sums the UTF-8 text before encoding.
struct Corpus {
    std::vector<std::vector<uint8_t>> blobs;
    std::vector<ParsedNote> notes;
    int64_t textBytes = 0;
};

// Bodies of about `size` bytes of text each, or spread from 1 KB to 200 KB when size is 0.
const Corpus& corpus(size_t size) {
    // The benchmark library may call one function several times to settle its iteration count, so
    // each corpus is built once and kept. Map entries do not move when others are added, so
    // returned references stay valid.
    static std::map<size_t, Corpus> cache;
    auto [entry, fresh] = cache.try_emplace(size);
    Corpus& out = entry->second;
    if (!fresh) return out;
    NoteGenerator generator(static_cast<uint32_t>(size) + 7);
    // Aims at about 2 MB per corpus: 2048 notes of 1 KB, 128 of 16 KB or 10 of 200 KB, with a
    // floor of 4 for large sizes.
    size_t count = size == 0 ? 24 : std::max<size_t>(4, (2 << 20) / size);
    for (size_t i = 0; i < count; ++i) {
        // The mixed sizes grow geometrically, each about 1.26 times the one before: i = 0 gives
        // 1024 bytes and i = 23 gives 204,800. Small notes are thus as well represented as large
        // ones.
        size_t target = size != 0 ? size : static_cast<size_t>(1024 * std::pow(200.0, double(i) / double(count - 1)));
        ParsedNote note = generator.note(target);
        // Counts the real text size, since notes overshoot their target.
        out.textBytes += static_cast<int64_t>(note.text.size());
        out.blobs.push_back(BodyEncoder::encode(note));
        // Moved last, after the size and the encoding have been taken from it.
        out.notes.push_back(std::move(note));
    }
    return out;
}

// Bytes are those of the plain text, not of the compressed blobs, so throughput compares directly
// between the benchmarks whatever stage they time.
void report(benchmark::State& state, const Corpus& input) {
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(input.blobs.size()));
    state.SetBytesProcessed(state.iterations() * input.textBytes);
}

// The anchor: a plain zlib inflate of one blob, whatever inflater the decoder uses. It inflates in one
// call into storage of the size the gzip trailer states, as a careful caller of zlib would, so that
// nothing but inflating (no clearing or regrowing of the output) is timed.
std::unique_ptr<uint8_t[]> zlibInflated(const std::vector<uint8_t>& blob) {
    // The last four bytes of a gzip file hold the uncompressed size, low byte first: 00 04 00 00
    // means 1024. Each byte is widened to size_t before shifting, because a shift by 24 in int
    // could reach the sign bit.
    size_t size = size_t{blob[blob.size() - 4]} | size_t{blob[blob.size() - 3]} << 8 |
                  size_t{blob[blob.size() - 2]} << 16 | size_t{blob[blob.size() - 1]} << 24;
    // Plain new leaves the bytes uninitialized; std::make_unique would clear them inside the timed
    // region.
    std::unique_ptr<uint8_t[]> out(new uint8_t[size]);
    z_stream stream{};
    // 31 is zlib's largest window, 15 bits, plus 16 to make it expect a gzip header and trailer.
    if (inflateInit2(&stream, 31) != Z_OK) throw std::runtime_error("inflateInit2");
    stream.next_in = const_cast<Bytef*>(blob.data());
    stream.avail_in = static_cast<uInt>(blob.size());
    stream.next_out = out.get();
    stream.avail_out = static_cast<uInt>(size);
    int status = inflate(&stream, Z_FINISH);
    // Released before the status is checked, so the throw below does not leak zlib's state.
    inflateEnd(&stream);
    // With Z_FINISH and a buffer of the full size, a single call must reach the end of the stream;
    // any other status means the blob or its stated size is wrong.
    if (status != Z_STREAM_END) throw std::runtime_error("inflate");
    return out;
}

void zlibInflate(benchmark::State& state) {
    // Fetched before the timed loop, so building the corpus does not count.
    const Corpus& input = corpus(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        for (const auto& blob : input.blobs) benchmark::DoNotOptimize(zlibInflated(blob));
    report(state, input);
}

void inflateOnly(benchmark::State& state) {
    const Corpus& input = corpus(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        for (const auto& blob : input.blobs) benchmark::DoNotOptimize(Gzip::decompress(blob));
    report(state, input);
}

// Takes the compressed blob, so its time includes inflation as well as parsing.
void decodeOnly(benchmark::State& state) {
    const Corpus& input = corpus(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        for (const auto& blob : input.blobs) benchmark::DoNotOptimize(ProtobufDecoder::note(blob));
    report(state, input);
}

// Starts from the generated notes rather than decoded blobs, which leaves inflation and parsing
// out.
void blocksOnly(benchmark::State& state) {
    const Corpus& input = corpus(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        for (const auto& note : input.notes) benchmark::DoNotOptimize(BlockBuilder::blocks(note, {}));
    report(state, input);
}

void bodyToBlocks(benchmark::State& state) {
    const Corpus& input = corpus(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        for (const auto& blob : input.blobs)
            benchmark::DoNotOptimize(BlockBuilder::blocks(ProtobufDecoder::note(blob), {}));
    report(state, input);
}

// Body to blocks over zlib inflation, timed in turns within each iteration so that both see the same
// load on a shared machine; the counter is the median ratio.
void bodyToBlocksOverZlib(benchmark::State& state) {
    const Corpus& input = corpus(static_cast<size_t>(state.range(0)));
    using Clock = std::chrono::steady_clock;
    // Local to the call, so every run of the benchmark takes its median from its own iterations
    // only.
    std::vector<double> ratios;
    for (auto _ : state) {
        auto start = Clock::now();
        for (const auto& blob : input.blobs) benchmark::DoNotOptimize(zlibInflated(blob));
        auto middle = Clock::now();
        for (const auto& blob : input.blobs)
            benchmark::DoNotOptimize(BlockBuilder::blocks(ProtobufDecoder::note(blob), {}));
        auto end = Clock::now();
        // One ratio per pass over the whole corpus: 3 ms of decoding after 2 ms of inflating gives
        // 1.5.
        ratios.push_back(std::chrono::duration<double>(end - middle).count() /
                         std::chrono::duration<double>(middle - start).count());
    }
    std::sort(ratios.begin(), ratios.end());
    // With an even number of ratios this takes the upper of the middle two: index 2 of 4.
    state.counters["over_zlib"] = ratios[ratios.size() / 2];
    report(state, input);
}

// Markdown throughput is counted in bytes of stored text, like the decoding above.
void markdownOnly(benchmark::State& state) {
    const Corpus& input = corpus(static_cast<size_t>(state.range(0)));
    std::vector<Blocks> decoded;
    // The blocks are built ahead of the loop, so only the export is timed.
    for (const auto& note : input.notes) decoded.push_back(BlockBuilder::blocks(note, {}));
    for (auto _ : state)
        for (const auto& blocks : decoded) benchmark::DoNotOptimize(MarkdownExporter::exportBlocks(blocks));
    report(state, input);
}

// The full path from stored blob to Markdown; nothing is reused between iterations except the
// blobs.
void bodyToMarkdown(benchmark::State& state) {
    const Corpus& input = corpus(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        for (const auto& blob : input.blobs)
            benchmark::DoNotOptimize(
                MarkdownExporter::exportBlocks(BlockBuilder::blocks(ProtobufDecoder::note(blob), {})));
    report(state, input);
}

// Argument: bytes of text per body; 0 is the mixed corpus from 1 KB to 200 KB.
void sizes(benchmark::internal::Benchmark* bench) {
    // The sizes other than 0 are binary: 16 << 10 is 16,384 bytes. Each reaches the benchmark as
    // state.range(0).
    for (int64_t size : {int64_t{0}, int64_t{1} << 10, int64_t{16} << 10, int64_t{200} << 10}) bench->Arg(size);
    bench->Unit(benchmark::kMicrosecond);
}

}  // namespace

// Apply() registers four runs of each benchmark, one per size. Whichever runs first for a size
// builds that corpus, and the others reuse it.
BENCHMARK(zlibInflate)->Apply(sizes);
BENCHMARK(inflateOnly)->Apply(sizes);
BENCHMARK(decodeOnly)->Apply(sizes);
BENCHMARK(blocksOnly)->Apply(sizes);
BENCHMARK(bodyToBlocks)->Apply(sizes);
BENCHMARK(bodyToBlocksOverZlib)->Apply(sizes);
BENCHMARK(markdownOnly)->Apply(sizes);
BENCHMARK(bodyToMarkdown)->Apply(sizes);

BENCHMARK_MAIN();
