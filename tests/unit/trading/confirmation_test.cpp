// Confirmation: --yes sends, a terminal is asked and only a yes sends, anything else is
// refused.
#include "trading/confirmation.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace tarnwick::trading {
namespace {

TEST(Confirmation, ModeFromYesFlagAndTerminal) {
    EXPECT_EQ(confirm_mode(true, false), ConfirmMode::send);
    EXPECT_EQ(confirm_mode(true, true), ConfirmMode::send);
    EXPECT_EQ(confirm_mode(false, true), ConfirmMode::ask);
    EXPECT_EQ(confirm_mode(false, false), ConfirmMode::refuse);
}

TEST(Confirmation, OnlyYesAnswersSend) {
    struct Case {
        std::string typed;
        bool sends;
    };
    const Case cases[] = {
        {"y\n", true},        {"yes\n", true},   {"  YES \r\n", true}, {"Y", true}, {"\n", false},
        {"n\n", false},       {"yess\n", false}, {"sure\n", false},    {"", false},  // end of input
        {"no\nyes\n", false},  // only the first line counts
    };
    for (const auto& c : cases) {
        std::istringstream answer(c.typed);
        std::ostringstream prompt;
        EXPECT_EQ(ask("Send this order?", answer, prompt), c.sends) << c.typed;
        EXPECT_EQ(prompt.str().rfind("Send this order? [y/N] ", 0), 0u);
    }
}

}  // namespace
}  // namespace tarnwick::trading
