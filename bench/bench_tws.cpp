// Throughput of the TWS message decoder on a stream shaped like a connect snapshot (the
// recorded open order with its status, positions, account-summary rows), against a plain scan that
// only frames the same bytes and splits them into fields. The last line prints the ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tws/decode.hpp"
#include "tws/wire.hpp"
#include "tests/support/tws_recorded.hpp"

namespace {

// Handed to decode_message with every payload. TWS field layouts depend on the server version, so
// this value and the texts in stream() have to fit each other.
constexpr int kServerVersion = 169;

// Turns a readable text with bars between its fields into a payload, then puts the wire framing
// around it. BM_Scan later finds the fields by their NUL terminators.
std::string frame(std::string_view bar_text) {
    return tarnwick::tws::wire::frame(tws_recorded::payload(bar_text));
}

// Joins all messages into one buffer, built on the first call and kept for the whole process. The
// benchmarks fetch it before their loops, so building it is not timed.
const std::string& stream() {
    static const std::string bytes = [] {
        std::string out;
        const std::vector<std::string> positions = {
            "61|3|DU1234567|265598|AAPL|STK||0.0|||NASDAQ|USD|AAPL|NMS|-110|201.8829709|",
            "61|3|DU1234567|637533641|ES|FUT|20250919|0.0||50||USD|ESU5|ES|1|315114.75|",
            "61|3|DU1234567|76792991|TSLA|STK||0.0|||NASDAQ|USD|TSLA|NMS|100|196.52|",
        };
        const std::vector<std::string> summary = {
            "63|1|9000|DU1234567|NetLiquidation|246447.83|USD|",
            "63|1|9000|DU1234567|TotalCashValue|23172.60|USD|",
            "63|1|9000|DU1234567|BuyingPower|985791.32|USD|",
            "63|1|9000|DU1234567|AvailableFunds|246447.83|USD|",
            "63|1|9000|DU1234567|AccountType|INDIVIDUAL||",
        };
        for (int i = 0; i < 200; ++i) {
            out += frame(tws_recorded::kOpenOrder);
            out += frame(tws_recorded::kOrderStatus);
            for (const auto& p : positions) out += frame(p);
            for (const auto& s : summary) out += frame(s);
        }
        return out;
    }();
    return bytes;
}

// Must follow stream(): 200 rounds of one open order, one status, three positions and five summary
// rows, 10 messages each, make 2,000. A message added there without a change here skews the
// message rates.
constexpr std::int64_t kMessagesPerStream = 200 * 10;

void BM_Scan(benchmark::State& state) {
    const std::string& bytes = stream();
    for (auto _ : state) {
        // A new reader for each iteration starts with no leftover bytes. BM_Decode does the same,
        // so reader setup and append weigh on both sides of the ratio.
        tarnwick::tws::wire::FrameReader frames;
        frames.append(bytes);
        std::size_t fields = 0;
        while (auto payload = frames.next()) {
            // Two levels of result: an empty outer value ends the loop, and an inner value that
            // tests false stops it early. Only past both tests is there a payload to read.
            if (!*payload) break;
            const std::string_view p = **payload;
            const char* at = p.data();
            const char* end = p.data() + p.size();
            // Each hit closes one field and the search resumes just after it. A payload of "61",
            // NUL, "3", NUL gives two fields; then at equals end, the search covers zero bytes and
            // the loop stops. Bytes after the last NUL would not count as a field.
            while (const void* nul_at = std::memchr(at, '\0', static_cast<std::size_t>(end - at))) {
                benchmark::DoNotOptimize(
                    std::string_view(at, static_cast<const char*>(nul_at) - at));
                at = static_cast<const char*>(nul_at) + 1;
                ++fields;
            }
        }
        benchmark::DoNotOptimize(fields);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
    state.SetItemsProcessed(state.iterations() * kMessagesPerStream);
}

void BM_Decode(benchmark::State& state) {
    const std::string& bytes = stream();
    for (auto _ : state) {
        tarnwick::tws::wire::FrameReader frames;
        frames.append(bytes);
        std::size_t decoded = 0;
        while (auto payload = frames.next()) {
            if (!*payload) break;
            auto message = tarnwick::tws::decode_message(**payload, kServerVersion);
            if (!message) state.SkipWithError("decode failed");
            benchmark::DoNotOptimize(message);
            ++decoded;
        }
        benchmark::DoNotOptimize(decoded);
    }
    // Counts the framed bytes, not just the payloads, as BM_Scan does. The library turns this
    // total into the bytes_per_second counter that the reporter collects.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
    state.SetItemsProcessed(state.iterations() * kMessagesPerStream);
}

BENCHMARK(BM_Scan);
BENCHMARK(BM_Decode);

// Keeps each benchmark's byte rate so the ratio can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (auto it = run.counters.find("bytes_per_second"); it != run.counters.end()) {
                // The full name is the key. Aggregate rows add a suffix such as "_median" and land
                // under other keys, so with repetitions the plain name holds the last repetition's
                // rate.
                rates[run.benchmark_name()] = it->second.value;
            }
        }
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double scan = reporter.rates["BM_Scan"];
    const double decode = reporter.rates["BM_Decode"];
    // Bytes per second divided by the stream's size gives streams per second, and each stream
    // holds 2,000 messages. For a 200,000-byte stream, 100 MB/s would be 500 streams or 1,000,000
    // messages per second.
    std::printf("scan: %.1f MB/s, decode: %.1f MB/s, %.0f messages/s decoded\n", scan / 1e6,
                decode / 1e6, decode / static_cast<double>(stream().size()) * kMessagesPerStream);
    // A benchmark that did not run reads as rate 0 from the map, so the test avoids dividing by
    // zero and prints 0.00.
    std::printf("decode/scan ratio: %.2f\n", scan > 0 ? decode / scan : 0.0);
    return 0;
}
