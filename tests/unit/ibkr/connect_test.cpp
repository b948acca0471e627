// The hint added to a connection failure, chosen by the client's error text.
#include "ibkr/connect.hpp"

#include <gtest/gtest.h>

namespace {

using tarnwick::ibkr::connection_failure_hint;

TEST(ConnectHints, ChosenByTheErrorText) {
    const std::string rejected =
        " \u2014 TWS/Gateway may have rejected the connection (duplicate client_id, or handshake "
        "failed). Check that TWS is running and API connections are enabled.";
    const std::string not_listening =
        " \u2014 is TWS/Gateway running and accepting API connections?";
    struct Case {
        const char* error;
        std::string hint;
    } cases[] = {
        {"IO error: failed to fill whole buffer", rejected},
        {"IO error: connection reset by peer", rejected},
        {"IO error: Connection refused (os error 111)", not_listening},
        {"IO error: No connection could be made", not_listening},
        {"IO error: fill whole buffer / Connection refused", rejected},  // first match wins
        {"IO error: Connection Reset", ""},                              // case-sensitive
        {"IO error: timed out", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(connection_failure_hint(c.error), c.hint) << c.error;
}

}  // namespace
