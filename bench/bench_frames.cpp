// Decoding throughput of DXtrade frames (split, envelope, typed decode, event mapping) on a
// generated corpus, against two baselines on the same JSON texts measured in the same run:
// simdjson's DOM parser and nlohmann::json::parse. The same corpus with its ladders and
// orders in an older platform's shape (they fall back to Unhandled) against the aligned one.
// Also the whole road of `watch --json`: frame to decoded events to JSON Lines written out,
// compared with decoding alone; and events through the event channel under a flood, taken in
// batches against one per receive.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <simdjson.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli/json_output.hpp"
#include "dxtrade/wire/events.hpp"
#include "dxtrade/wire/frames.hpp"
#include "support/channel.hpp"
#include "support/utf8.hpp"

namespace {

using tarnwick::dxtrade::into_broker_events;
using tarnwick::dxtrade::parse_atmosphere_frame;

struct Corpus {
    std::vector<std::string> frames;  // what the socket delivers: "length|json"
    std::vector<std::string> texts;   // the JSON texts inside them
    std::size_t frame_bytes = 0;
    std::size_t text_bytes = 0;
    std::size_t old_shape_bytes = 0;  // of the ladders and orders written in the old shape
};

const char* kSymbols[] = {"AAPL", "MSFT", "NVDA", "TSLA", "AMZN",
                          "GOOG", "META", "AMD",  "NFLX", "INTC"};

std::string quote_text(std::mt19937& rng) {
    std::uniform_real_distribution<double> price(10, 500);
    // Rounding to whole cents first keeps the derived prices consistent after formatting: a bid of
    // 123.45 gives an ask of 123.47 and a mark price of 123.460.
    const double bid = std::round(price(rng) * 100) / 100;
    // In an fmt format string a doubled brace stands for one literal brace, so the JSON's own
    // braces are written twice and the single pairs are the places for values.
    return fmt::format(
        R"({{"type":"QUOTE","accountId":null,"body":[{{"symbol":"{}","bid":{:.2f},"ask":{:.2f},"markPrice":{:.3f},"date":{}}}]}})",
        kSymbols[rng() % 10], bid, bid + 0.02, bid + 0.01, 1700000000000 + rng() % 100000000);
}

std::string trade_text(std::mt19937& rng) {
    std::uniform_real_distribution<double> price(10, 500);
    // The remainder is cast to int before 1 is taken off, since an unsigned 0 minus 1 would wrap
    // to a huge number; lastDirection is therefore -1, 0 or 1.
    return fmt::format(
        R"({{"type":"TRADE","body":[{{"symbol":"{}","last":{:.2f},"volume":{},"quantity":{},"time":{},"lastDirection":{}}}]}})",
        kSymbols[rng() % 10], price(rng), 1000 + rng() % 1000000, 1 + rng() % 500,
        1700000000000 + rng() % 100000000, static_cast<int>(rng() % 3) - 1);
}

// The message shapes of the corpus: as the typed decoders read them, or as an older platform
// sent ladders (the symbol beside the book, no "orderBookSymbol") and order sides (integers),
// which the typed decoders do not take: those messages fall back to Unhandled.
enum class Shape { aligned, old };

std::string ladder_text(std::mt19937& rng, Shape shape) {
    std::string bids, asks;
    const double mid = 100 + rng() % 300;
    for (int i = 0; i < 10; ++i) {
        const auto level = [&](double price) {
            return fmt::format(
                R"({{"price":{:.2f},"size":{},"marketMakerTOs":[{{"exchangeCode":"NSDQ","size":{}}},{{"exchangeCode":"ARCA","size":{}}}]}})",
                price, 100 + rng() % 5000, 100 + rng() % 2000, 100 + rng() % 2000);
        };
        if (i) {
            bids += ',';
            asks += ',';
        }
        bids += level(mid - 0.01 * (i + 1));
        asks += level(mid + 0.01 * (i + 1));
    }
    const char* symbol = kSymbols[rng() % 10];
    if (shape == Shape::old) {
        return fmt::format(
            R"({{"type":"LADDER","body":[{{"symbol":"{}","modelFilter":"ORDER","bids":[{}],"asks":[{}]}}]}})",
            symbol, bids, asks);
    }
    return fmt::format(
        R"({{"type":"LADDER","body":[{{"orderBookSymbol":{{"symbol":"{}","modelFilter":"ORDER"}},"bids":[{}],"asks":[{}]}}]}})",
        symbol, bids, asks);
}

std::string orders_text(std::mt19937& rng, Shape shape) {
    const char* side = shape == Shape::old ? "1" : R"("BUY")";
    std::string orders;
    const int count = 1 + static_cast<int>(rng() % 20);
    for (int i = 0; i < count; ++i) {
        orders += fmt::format(
            R"({}{{"account":"D1001","orderId":{},"orderCode":"C{}","version":{},"clientOrderId":"cl-{}","actionCode":"NEW","legCount":1,"type":"LIMIT","instrument":"{}","status":"WORKING","finalStatus":false,"side":{},"tif":"DAY","legs":[{{"instrument":"{}","positionEffect":"OPENING","price":{:.2f},"legRatio":1,"quantity":{},"filledQuantity":0,"remainingQuantity":{},"averagePrice":"NaN"}}],"orderChainId":{},"quantity":{},"limitPrice":{:.2f},"filledQuantity":0,"remainingQuantity":{},"timeInForce":"DAY","createdTime":{},"modifiedTime":{}}})",
            i ? "," : "", 5000000 + rng() % 1000000, i, 1 + rng() % 5, i, kSymbols[i % 10], side,
            kSymbols[i % 10], 100.0 + i, 10 * (i + 1), 10 * (i + 1), 5000000 + rng() % 1000000,
            10 * (i + 1), 100.0 + i, 10 * (i + 1), 1700000000000 + i, 1700000000500 + i);
    }
    return R"({"type":"ORDERS","accountId":"D1001","body":[)" + orders + "]}";
}

Corpus build_corpus(Shape shape) {
    Corpus c;
    std::mt19937 rng(42);
    for (int i = 0; i < 4000; ++i) {
        const unsigned pick = rng() % 100;
        std::string text = pick < 50   ? quote_text(rng)
                           : pick < 90 ? trade_text(rng)
                           : pick < 97 ? ladder_text(rng, shape)
                                       : orders_text(rng, shape);
        c.frames.push_back(std::to_string(tarnwick::utf8::utf16_length(text)) + "|" + text);
        c.text_bytes += text.size();
        if (shape == Shape::old && pick >= 90) c.old_shape_bytes += text.size();
        c.frame_bytes += c.frames.back().size();
        c.texts.push_back(std::move(text));
    }
    return c;
}

const Corpus& corpus(Shape shape = Shape::aligned) {
    static const Corpus aligned = build_corpus(Shape::aligned);
    static const Corpus old = build_corpus(Shape::old);
    return shape == Shape::old ? old : aligned;
}

// Splits, decodes and maps every frame; counts the messages that fell back to Unhandled.
void decode_corpus(benchmark::State& state, Shape shape) {
    const Corpus& c = corpus(shape);
    std::size_t messages = 0;
    std::size_t events = 0;
    std::size_t unhandled = 0;
    for (auto _ : state) {
        for (const auto& frame : c.frames) {
            auto parsed = parse_atmosphere_frame(frame);
            for (auto& message : parsed.messages) {
                unhandled += std::holds_alternative<tarnwick::dxtrade::message::Unhandled>(message);
                auto decoded = into_broker_events(std::move(message));
                benchmark::DoNotOptimize(decoded.data());
                events += decoded.size();
                ++messages;
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.text_bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(messages));
    state.counters["events"] =
        benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
    state.counters["unhandled"] = benchmark::Counter(
        static_cast<double>(unhandled) / static_cast<double>(std::max<std::size_t>(messages, 1)));
    if (messages != state.iterations() * c.frames.size())
        state.SkipWithError("a frame did not decode");
}

void full_decode(benchmark::State& state) { decode_corpus(state, Shape::aligned); }
// The same mix with ladders and orders in the old shape: they decode through the fallback.
void full_decode_old_shape(benchmark::State& state) { decode_corpus(state, Shape::old); }

// What watch --json does with each frame: decode it, write every event as a JSON Lines
// record, and hand the text to the operating system in batches (here /dev/null).
void decode_and_print_json(benchmark::State& state) {
    const Corpus& c = corpus();
    const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::string lines;
    std::size_t events = 0;
    const auto flush = [&] {
        if (::write(sink, lines.data(), lines.size()) != static_cast<ssize_t>(lines.size())) {
            state.SkipWithError("write failed");
        }
        lines.clear();
    };
    for (auto _ : state) {
        for (const auto& frame : c.frames) {
            auto parsed = parse_atmosphere_frame(frame);
            for (auto& message : parsed.messages) {
                for (const auto& event : into_broker_events(std::move(message))) {
                    tarnwick::cli::append_event_line(lines, event);
                    ++events;
                }
            }
            if (lines.size() >= 64 * 1024) flush();
        }
    }
    flush();
    ::close(sink);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.text_bytes));
    state.counters["events"] =
        benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}

void simdjson_dom_parse(benchmark::State& state) {
    const Corpus& c = corpus();
    // simdjson may read a little past the end of its input and needs padding there, so the padded
    // copies are made before timing starts.
    std::vector<simdjson::padded_string> padded;
    for (const auto& text : c.texts) padded.emplace_back(text);
    // One parser serves all documents and reuses its buffers. An element points into the parser
    // and is valid only until the next parse, which is why root is used at once.
    simdjson::dom::parser parser;
    for (auto _ : state) {
        for (const auto& text : padded) {
            simdjson::dom::element root;
            if (parser.parse(text).get(root)) state.SkipWithError("parse failed");
            benchmark::DoNotOptimize(root);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.text_bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * c.texts.size()));
}

void nlohmann_parse(benchmark::State& state) {
    const Corpus& c = corpus();
    for (auto _ : state) {
        for (const auto& text : c.texts) {
            // A new tree is allocated and destroyed for each text inside the timed loop, so both
            // costs belong to this baseline. Invalid JSON would throw here.
            auto tree = nlohmann::json::parse(text);
            benchmark::DoNotOptimize(tree);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.text_bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * c.texts.size()));
}

// A flood through the event channel: one producer thread sends price updates as fast as it
// can while the receiver does what watch --json does with each (a JSON Lines record), taking
// every queued event per wake-up (the batch receive) or one event per call (the per-event
// receive, the baseline).
template <bool kBatches>
void channel_flood(benchmark::State& state) {
    constexpr std::size_t kEvents = 200000;
    const tarnwick::BrokerEvent update =
        tarnwick::event::PriceUpdate{{"AAPL", 190.1, 190.12, 190.11, 1700000000000, 1000}};
    std::string lines;
    std::size_t received = 0;
    const auto take = [&](const tarnwick::BrokerEvent& event) {
        tarnwick::cli::append_event_line(lines, event);
        if (lines.size() >= 64 * 1024) lines.clear();
        ++received;
    };
    for (auto _ : state) {
        auto [sender, receiver] = tarnwick::make_channel<tarnwick::BrokerEvent>();
        std::thread producer([s = std::move(sender), &update] {
            for (std::size_t i = 0; i < kEvents; ++i) s.send(update);
        });
        received = 0;
        if constexpr (kBatches) {
            tarnwick::Receiver<tarnwick::BrokerEvent>::Batch batch;
            while (receiver.recv_all(batch)) {
                for (const auto& event : batch) take(event);
                batch.clear();
            }
        } else {
            while (auto event = receiver.recv()) take(*event);
        }
        producer.join();
        if (received != kEvents) state.SkipWithError("events were lost");
    }
    benchmark::DoNotOptimize(lines.data());
    const auto events = static_cast<double>(state.iterations() * kEvents);
    state.counters["events"] = benchmark::Counter(events, benchmark::Counter::kIsRate);
}
void channel_batch_receive(benchmark::State& state) { channel_flood<true>(state); }
void channel_per_event_receive(benchmark::State& state) { channel_flood<false>(state); }

BENCHMARK(full_decode)->Unit(benchmark::kMillisecond);
BENCHMARK(full_decode_old_shape)->Unit(benchmark::kMillisecond);
BENCHMARK(decode_and_print_json)->Unit(benchmark::kMillisecond);
BENCHMARK(simdjson_dom_parse)->Unit(benchmark::kMillisecond);
BENCHMARK(nlohmann_parse)->Unit(benchmark::kMillisecond);
BENCHMARK(channel_batch_receive)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(channel_per_event_receive)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps the throughput of each benchmark (the median when it is repeated) so the ratios can
// be printed after the table.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, std::pair<double, double>> rates;  // name -> (bytes/s, items/s)
    std::map<std::string, double> event_rates;               // name -> events/s
    std::map<std::string, double> unhandled_shares;          // name -> share of messages

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (!median && !single) continue;
            if (const auto events = run.counters.find("events"); events != run.counters.end()) {
                event_rates[run.run_name.function_name] = events->second.value;
            }
            if (const auto share = run.counters.find("unhandled"); share != run.counters.end()) {
                unhandled_shares[run.run_name.function_name] = share->second.value;
            }
            const auto bytes = run.counters.find("bytes_per_second");
            const auto items = run.counters.find("items_per_second");
            if (bytes == run.counters.end() || items == run.counters.end()) continue;
            rates[run.run_name.function_name] = {bytes->second.value, items->second.value};
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    // The benchmarks are repeated in random interleaved order and compared by their
    // medians, so that a change in machine speed during the run (frequency, a neighbour on
    // the other core) weighs on all of them alike. Flags given on the command line win.
    std::vector<char*> args{argv[0]};
    std::string defaults[] = {"--benchmark_repetitions=7",
                              "--benchmark_enable_random_interleaving=true",
                              "--benchmark_report_aggregates_only=true"};
    for (auto& flag : defaults) args.push_back(flag.data());
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    argc = count;
    argv = args.data();
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const Corpus& c = corpus();
    std::printf("corpus: %zu frames, %zu bytes of JSON\n", c.frames.size(), c.text_bytes);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto decode = reporter.rates.find("full_decode");
    const auto dom = reporter.rates.find("simdjson_dom_parse");
    const auto tree = reporter.rates.find("nlohmann_parse");
    if (decode == reporter.rates.end() || dom == reporter.rates.end() ||
        tree == reporter.rates.end()) {
        std::printf("decode/parse ratio: unavailable (run all three benchmarks)\n");
        return 1;
    }
    const auto mb = [](double bytes) { return bytes / 1e6; };
    std::printf("full decode:        %8.1f MB/s %10.0f messages/s\n", mb(decode->second.first),
                decode->second.second);
    std::printf("simdjson DOM parse: %8.1f MB/s %10.0f messages/s\n", mb(dom->second.first),
                dom->second.second);
    std::printf("nlohmann parse:     %8.1f MB/s %10.0f messages/s\n", mb(tree->second.first),
                tree->second.second);
    std::printf("decode/nlohmann ratio: %.2f\n", decode->second.first / tree->second.first);
    std::printf("decode/parse ratio: %.2f\n", decode->second.first / dom->second.first);

    const auto old_shape = reporter.rates.find("full_decode_old_shape");
    if (old_shape == reporter.rates.end()) {
        std::printf("fallback/typed ratio: unavailable (run full_decode_old_shape)\n");
        return 1;
    }
    const Corpus& old = corpus(Shape::old);
    std::printf("old-shape decode:   %8.1f MB/s %10.0f messages/s\n", mb(old_shape->second.first),
                old_shape->second.second);
    std::printf(
        "  unhandled: %.0f %% of its messages; the old shapes: %.0f %% of its bytes\n",
        100 * reporter.unhandled_shares["full_decode_old_shape"],
        100.0 * static_cast<double>(old.old_shape_bytes) / static_cast<double>(old.text_bytes));
    std::printf("fallback/typed ratio: %.2f\n", old_shape->second.first / decode->second.first);

    const auto decoded = reporter.event_rates.find("full_decode");
    const auto printed = reporter.event_rates.find("decode_and_print_json");
    if (decoded == reporter.event_rates.end() || printed == reporter.event_rates.end()) {
        std::printf(
            "print/decode ratio: unavailable (run full_decode and decode_and_print_json)\n");
        return 1;
    }
    // Time per event: decoding alone, and the printing that watch --json adds to it.
    const double decode_time = 1.0 / decoded->second;
    const double print_time = 1.0 / printed->second - decode_time;
    std::printf("decode only:           %10.0f events/s\n", decoded->second);
    std::printf("decode + JSON Lines:   %10.0f events/s\n", printed->second);
    std::printf("print/decode ratio: %.2f (time per event spent printing / decoding)\n",
                print_time / decode_time);

    const auto batches = reporter.event_rates.find("channel_batch_receive");
    const auto singles = reporter.event_rates.find("channel_per_event_receive");
    if (batches == reporter.event_rates.end() || singles == reporter.event_rates.end()) {
        std::printf("batch/per-event ratio: unavailable (run both channel benchmarks)\n");
        return 1;
    }
    std::printf("channel, batch receive:     %10.0f events/s\n", batches->second);
    std::printf("channel, per-event receive: %10.0f events/s\n", singles->second);
    std::printf("batch/per-event ratio: %.2f\n", batches->second / singles->second);
    return 0;
}
