// The hint added to a connection failure, chosen by what the peer did (the error's cause),
// whatever the error's text says.
#include "ibkr/connect.hpp"

#include <gtest/gtest.h>

namespace {

using tarnwick::Config;
using tarnwick::Error;
using tarnwick::ibkr::connection_failure_hint;

// Each hint starts with a space and a dash because it is appended to the error's message. A closed
// peer and a refused connection get different hints.
TEST(ConnectHints, ChosenByTheCause) {
    const std::string rejected =
        " \u2014 TWS/Gateway may have rejected the connection (duplicate client_id, or handshake "
        "failed). Check that TWS is running and API connections are enabled.";
    const std::string not_listening =
        " \u2014 is TWS/Gateway running and accepting API connections?";
    struct Case {
        Error error;
        std::string hint;
    } cases[] = {
        {Error::io("failed to fill whole buffer", Error::Cause::PeerClosed), rejected},
        {Error::io("connection reset by peer", Error::Cause::PeerClosed), rejected},
        {Error::io("Connection refused", Error::Cause::ConnectionRefused), not_listening},
        // The text alone decides nothing.
        {Error::io("Connection refused / fill whole buffer"), ""},
        {Error::io("timed out", true), ""},
        {Error::config("Connection refused"), ""},
    };
    // "Connection refused" appears with and without its cause: only the first gets a hint, and a
    // configuration error with the same words gets none.
    for (const auto& c : cases) {
        EXPECT_EQ(connection_failure_hint(c.error), c.hint) << c.error.display();
    }
}

TEST(ConnectTarget, ConfiguredValuesOrTheDefaults) {
    Config defaults;
    EXPECT_EQ(tarnwick::ibkr::gateway_address(defaults), "127.0.0.1:4002");
    EXPECT_EQ(tarnwick::ibkr::base_client_id(defaults), 2001);
    Config configured;
    configured.broker.gateway_address = "[::1]:7497";
    configured.broker.client_id = -5;
    EXPECT_EQ(tarnwick::ibkr::gateway_address(configured), "[::1]:7497");
    EXPECT_EQ(tarnwick::ibkr::base_client_id(configured), -5);
}

}  // namespace
