// The order ids a connection hands out: never below TWS's latest nextValidId or at or below an
// id in use, never twice, also with many threads at once, and never past the 32-bit range.
#include "tws/order_ids.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <thread>
#include <vector>

namespace {

using tarnwick::tws::OrderIds;

constexpr int kMax = std::numeric_limits<int>::max();

TEST(OrderIds, NextIdLiesAboveEverythingSeen) {
    // A step: raise to (nextValidId), saw (an id in use), or take (expecting `value`).
    enum Kind { raise_to, saw, take };
    struct Step {
        Kind kind;
        std::int64_t value;
        std::optional<int> expected = std::nullopt;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"nextValidId, then one more per id", {{raise_to, 100}, {take, 0, 100}, {take, 0, 101}}},
        {"a lower nextValidId later is ignored",
         {{raise_to, 100}, {take, 0, 100}, {raise_to, 50}, {take, 0, 101}}},
        {"nextValidId equal to an order in use",
         {{saw, 77}, {raise_to, 77}, {take, 0, 78}, {raise_to, 78}, {take, 0, 79}}},
        {"an order id reported above the counter",
         {{raise_to, 10}, {saw, 500}, {take, 0, 501}, {saw, 20}, {take, 0, 502}}},
        {"the last 32-bit id, then none",
         {{saw, kMax - 1},
          {take, 0, kMax},
          {take, 0, std::nullopt},
          {raise_to, 5},
          {take, 0, std::nullopt}}},
        {"an id in use at the very top", {{saw, kMax}, {take, 0, std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OrderIds ids;
        for (const auto& step : c.steps) {
            if (step.kind == raise_to) ids.raise_to(step.value);
            if (step.kind == saw) ids.saw(step.value);
            if (step.kind == take) {
                const auto id = ids.take();
                EXPECT_EQ(id ? std::optional<int>(*id) : std::nullopt, step.expected);
                if (!id) {
                    EXPECT_EQ(id.error(), tarnwick::Error::invalid_input(
                                              "TWS order ids are used up (2147483647 reached)"));
                }
            }
        }
    }
}

TEST(OrderIds, ThreadsNeverShareAnIdAndEachSeesItsOwnReports) {
    constexpr int kThreads = 8;
    constexpr int kTakes = 2'000;
    OrderIds ids;
    ids.raise_to(1'000);
    std::vector<std::vector<int>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kTakes; ++i) {
                const auto id = ids.take();
                if (!id) return;
                taken[t].push_back(*id);
                // Every few ids TWS reports an order a little ahead of the counter.
                if (i % 7 == 0) ids.saw(*id + 3);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<int> all;
    for (const auto& of_thread : taken) {
        ASSERT_EQ(of_thread.size(), std::size_t{kTakes});
        for (std::size_t i = 1; i < of_thread.size(); ++i) {
            EXPECT_GT(of_thread[i], of_thread[i - 1]);
            // An id reported by this thread is never handed out afterwards.
            if ((i - 1) % 7 == 0) {
                EXPECT_GT(of_thread[i], of_thread[i - 1] + 3);
            }
        }
        all.insert(of_thread.begin(), of_thread.end());
    }
    EXPECT_EQ(all.size(), std::size_t{kThreads * kTakes});
    EXPECT_GE(*all.begin(), 1'000);
}

}  // namespace
