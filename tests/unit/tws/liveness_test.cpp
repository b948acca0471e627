// The reason a connection given up for an unanswered probe reports: the limit in whole
// seconds where it is one (the default 10 s), else in milliseconds.
#include "tws/liveness.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(Liveness, StallTextNamesTheLimitUsed) {
    const struct {
        std::chrono::milliseconds limit;
        const char* text;
    } cases[] = {
        {10s, "no answer from TWS within 10 s"},
        {300ms, "no answer from TWS within 300 ms"},
        {1500ms, "no answer from TWS within 1500 ms"},
    };
    for (const auto& c : cases) EXPECT_EQ(tarnwick::tws::stall_text(c.limit), c.text);
}

}  // namespace
