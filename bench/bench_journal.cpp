// What recording an intent costs: the commit with synchronous=FULL that must be on disk before
// a request leaves, against an outcome's commit with synchronous=NORMAL on the same journal
// (the baseline). Each benchmark times 200 commits one by one and reports their median; the
// last line prints the ratio. The journal lives in a folder under the working directory
// (by default), so that the disk that holds the build is measured, not a memory file system.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "trading/journal.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarnwick::trading;
using Clock = std::chrono::steady_clock;

// Both benchmarks are pinned to this count, so each repetition's median is taken over the same
// number of samples.
constexpr int kCommits = 200;

// The process id keeps two runs started in the same directory apart. Within one process both
// benchmarks get the same path, so each must be done with the folder before the next one starts.
fs::path scratch_folder() {
    return fs::current_path() / ("bench-journal-" + std::to_string(::getpid()));
}

// Wipes what an earlier repetition left, so every run starts from an empty journal. Nothing here
// creates the folder again: Journal::open is relied on for that. If opening fails there is nothing
// to measure, and the process exits with status 1.
Journal fresh_journal(const fs::path& folder) {
    fs::remove_all(folder);
    auto journal = Journal::open(folder / "journal.db");
    if (!journal) {
        std::fprintf(stderr, "%s\n", journal.error().display().c_str());
        std::exit(1);
    }
    // Dereferencing gives an lvalue, so without the move this return would ask for a copy of the
    // journal.
    return std::move(*journal);
}

// Only the time and the client order id vary: intent(7) carries "B-7". The request text is a
// constant, so each commit writes the same amount of JSON.
ActionIntent intent(int number) {
    ActionIntent intent;
    intent.time_ms = journal_now_ms();
    intent.broker = "dxtrade";
    intent.account = "A1";
    intent.kind = ActionKind::buy;
    intent.symbol = "AAPL";
    intent.client_order_id = "B-" + std::to_string(number);
    intent.request_json =
        R"({"symbol":"AAPL","side":"BUY","quantity":10.0,"type":"LIMIT","limit_price":190.5,)"
        R"("stop_price":null,"tif":"DAY","position_effect":null,"instrument_id":null,)"
        R"("client_order_id":"B-1","account_id":"A1","answer_limit_ms":10000})";
    intent.preview = "Order:    BUY 10 AAPL limit 190.5, time in force DAY\nAccount:  A1\n";
    return intent;
}

// Takes its own copy because it sorts. An even count gives the upper of the two middle values: 200
// samples yield index 100, the 101st smallest. No samples yield 0.0.
double median_us(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    return us.empty() ? 0.0 : us[us.size() / 2];
}

// Calls commit with 0, 1, 2 and so on, and expects true on success. The clock runs over the whole
// callable, including whatever it builds before it writes.
template <class Commit>
void time_commits(benchmark::State& state, Commit&& commit) {
    std::vector<double> us;
    int number = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!commit(number++)) {
            // Leaving here skips the counter below, so a failed run adds no median_us.
            state.SkipWithError("the commit failed");
            return;
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    state.counters["median_us"] = median_us(std::move(us));
}

void BM_intent_commit(benchmark::State& state) {
    const fs::path folder = scratch_folder();
    Journal journal = fresh_journal(folder);
    time_commits(state, [&](int n) { return journal.record_intent(intent(n)).has_value(); });
    fs::remove_all(folder);
}

void BM_outcome_commit(benchmark::State& state) {
    const fs::path folder = scratch_folder();
    Journal journal = fresh_journal(folder);
    // Recorded before the timed loop. Every outcome below refers to this one action, so no intent
    // commit enters the samples.
    const auto action = journal.record_intent(intent(0));
    ActionOutcome sent;
    sent.state = ActionState::sent;
    time_commits(state, [&](int) {
        sent.time_ms = journal_now_ms();
        // Testing action first keeps a failed intent from being dereferenced; the first commit
        // then returns false and the run ends with an error.
        return action && journal.record_outcome(*action, sent).has_value();
    });
    fs::remove_all(folder);
}

BENCHMARK(BM_intent_commit)->Iterations(kCommits)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_outcome_commit)->Iterations(kCommits)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's median commit time (the median of the repetitions' medians).
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            const auto counter = run.counters.find("median_us");
            if ((median || single) && counter != run.counters.end()) {
                // The key is the bare function name. The full benchmark name also carries the
                // fixed iteration count as a suffix, and main's lookups would not match it.
                medians[run.run_name.function_name] = counter->second.value;
            }
        }
    }
    std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
    // The defaults go before the user's flags because a later flag overrides an earlier one:
    // --benchmark_repetitions=3 on the command line beats the 5 here. The vector holds pointers
    // into defaults, so those strings must outlive it.
    std::vector<char*> args{argv[0]};
    std::string defaults[] = {"--benchmark_repetitions=5",
                              "--benchmark_enable_random_interleaving=true",
                              "--benchmark_report_aggregates_only=true"};
    for (auto& flag : defaults) args.push_back(flag.data());
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    // Initialize has removed the flags it knows and lowered count, so whatever remains besides the
    // program name is an error.
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto intent = reporter.medians.find("BM_intent_commit");
    const auto outcome = reporter.medians.find("BM_outcome_commit");
    // A filter that leaves out either benchmark ends here, with exit status 1.
    if (intent == reporter.medians.end() || outcome == reporter.medians.end()) {
        std::printf("intent/outcome ratio: unavailable (run both benchmarks)\n");
        return 1;
    }
    std::printf("median intent commit (synchronous=FULL):    %8.1f us\n", intent->second);
    std::printf("median outcome commit (synchronous=NORMAL): %8.1f us\n", outcome->second);
    std::printf("intent/outcome ratio: %.2f\n", intent->second / outcome->second);
    return 0;
}
