/*
 * Checks four separate pieces: the text shown for errors, the defaults of a broker handle, the
 * channel between threads, and the rendering of values for diagnostics. The text tests compare
 * whole strings, so a change of prefix, spacing or escaping fails them. The channel tests tell
 * apart the reasons a receive can fail: nothing queued, time run out, or all senders gone. They
 * end a sender or receiver by moving it into a local of an inner scope, whose closing brace
 * destroys it. No state is shared between the tests.
 */
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "broker.hpp"
#include "tests/support/fake_broker.hpp"
#include "error.hpp"
#include "support/channel.hpp"
#include "support/debug.hpp"

namespace tarnwick {
namespace {

TEST(ErrorDisplay, EachAlternativeHasItsPrefix) {
    // The message is appended as it stands, so the braces in the login text survive. An HTTP
    // status error keeps the separator before an empty body, which is why the 401 text ends in a
    // space. The account guard tells an unknown paper flag (None) from a known false one
    // (Some(false)).
    const struct {
        Error error;
        const char* expected;
    } cases[] = {
        {Error::config("x"), "config error: x"},
        {Error::login("Login failed: {}"), "login failed: Login failed: {}"},
        {Error::http("boom"), "HTTP error: boom"},
        {Error::websocket("Connection closed normally"),
         "WebSocket error: Connection closed normally"},
        {Error::json("duplicate field `status`"), "JSON error: duplicate field `status`"},
        {Error::io("broken pipe"), "IO error: broken pipe"},
        {Error::invalid_input("quantity -1"), "invalid input: quantity -1"},
        {Error::http_status(401, "https://h/api/x", ""), "HTTP error: HTTP 401 from https://h/api/x: "},
        {Error::http_status(500, "u", "{\"e\":1}"), "HTTP error: HTTP 500 from u: {\"e\":1}"},
        {Error::live_account_guard("1234", std::nullopt),
         "live account guard: account 1234 is not a paper account (paperMoney=None). Set "
         "allow_live = true to trade on live accounts."},
        {Error::live_account_guard("1234", false),
         "live account guard: account 1234 is not a paper account (paperMoney=Some(false)). Set "
         "allow_live = true to trade on live accounts."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.expected);
}

TEST(BrokerHandleDefaults, ShortLocatesFailListsAreEmptyTheRestSucceed) {
    // The shared fake keeps the defaults of every operation the test does not configure.
    const fakes::FakeHandle handle(std::make_shared<fakes::FakeBroker>());
    for (const auto& result : {handle.request_short_locate("AAPL", 100),
                               handle.accept_short_locate("id"),
                               handle.decline_short_locate("id")}) {
        // The error is read only from a failed result, so an unexpected success must stop the test
        // here.
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().display(), "HTTP error: Short locate not supported");
    }
    ASSERT_TRUE(handle.get_orders().has_value());
    EXPECT_TRUE(handle.get_orders()->empty());
    ASSERT_TRUE(handle.get_positions().has_value());
    EXPECT_TRUE(handle.get_positions()->empty());
    EXPECT_TRUE(handle.subscribe_quotes({"AAPL"}).has_value());
    EXPECT_TRUE(handle.subscribe_depth({"AAPL"}, {}).has_value());
    EXPECT_TRUE(handle.subscribe_timeandsale({}, {"AAPL"}).has_value());
    EXPECT_TRUE(handle.request_order_history(0, 1).has_value());
    const auto estimate = handle.estimate_order("AAPL", "BUY", 1, "MARKET", {}, {}, "DAY", {}, {});
    ASSERT_TRUE(estimate.has_value());
    // There are two layers: the call itself succeeded, and the value it carries is an empty
    // optional, meaning no estimate.
    EXPECT_EQ(*estimate, std::nullopt);
}

TEST(Channel, ReceiverSeesQueuedValuesThenDisconnectedWhenSendersAreGone) {
    auto [sender, receiver] = make_channel<int>();
    // The thread sends through its own copy of the sender. The channel therefore stays open when
    // the thread ends, until the original is dropped as well.
    std::thread producer([s = sender] {
        for (int i = 0; i < 100; ++i) s.send(i);
    });
    producer.join();
    EXPECT_EQ(receiver.try_recv().value(), 0);
    { auto dropped = std::move(sender); }
    // Value 0 was taken above, so 1 to 99 are still queued. They must arrive in order although no
    // sender is left; Disconnected comes only after the last of them.
    for (int i = 1; i < 100; ++i) EXPECT_EQ(receiver.recv().value(), i);
    EXPECT_EQ(receiver.recv().error(), RecvError::Disconnected);
    EXPECT_EQ(receiver.try_recv().error(), RecvError::Disconnected);
    // A closed, drained channel reports Disconnected even with time left to wait, not Timeout.
    EXPECT_EQ(receiver.recv_timeout(std::chrono::seconds(5)).error(), RecvError::Disconnected);
}

TEST(Channel, EmptyTimeoutAndDroppedReceiver) {
    auto [sender, receiver] = make_channel<int>();
    // The sender is still alive in these two calls, so neither may report Disconnected.
    EXPECT_EQ(receiver.try_recv().error(), RecvError::Empty);
    EXPECT_EQ(receiver.recv_timeout(std::chrono::milliseconds(1)).error(), RecvError::Timeout);
    { auto gone = std::move(receiver); }
    EXPECT_FALSE(sender.send(1));
}

TEST(Channel, BlockingReceiveWakesWhenTheLastSenderEndsOnAnotherThread) {
    auto [sender, receiver] = make_channel<BrokerEvent>();
    // The sender is moved, not copied, so the thread holds the only live one. The lambda must be
    // mutable, since a captured value is otherwise const and could not be moved from.
    std::thread stream([s = std::move(sender)]() mutable {
        s.send(event::Heartbeat{});
        // This local dies at the end of the thread's body, which disconnects the channel while the
        // main thread may already be blocked in its second receive.
        auto last = std::move(s);
    });
    EXPECT_TRUE(std::holds_alternative<event::Heartbeat>(receiver.recv().value()));
    EXPECT_EQ(receiver.recv().error(), RecvError::Disconnected);
    stream.join();
}

TEST(DebugRender, MatchesTheDiagnosticForms) {
    EXPECT_EQ(debug::render(std::optional<std::string>("x")), "Some(\"x\")");
    EXPECT_EQ(debug::render(std::optional<std::string>()), "None");
    EXPECT_EQ(debug::render(std::optional<double>(1.5)), "Some(1.5)");
    // A whole number keeps its ".0", so it still reads as a floating-point value.
    EXPECT_EQ(debug::render(std::optional<double>(100.0)), "Some(100.0)");
    EXPECT_EQ(debug::render(std::optional<bool>(false)), "Some(false)");
    EXPECT_EQ(debug::render(std::vector<std::string>{"a", "b"}), "[\"a\", \"b\"]");
    EXPECT_EQ(debug::render(std::vector<std::string>{}), "[]");
    // A std::map iterates in key order, which makes the text predictable. Quotes and backslashes
    // inside a value are escaped with a backslash.
    EXPECT_EQ(debug::render(std::map<std::string, std::string>{{"k", "v"}, {"q", "\"w\\"}}),
              "{\"k\": \"v\", \"q\": \"\\\"w\\\\\"}");
    EXPECT_EQ(debug::render(std::map<std::string, std::map<std::string, std::string>>{
                  {"A1", {{"STOCK", "R"}}}}),
              "{\"A1\": {\"STOCK\": \"R\"}}");
    // Negative zero keeps its sign, and very large or small values switch to an exponent while
    // 123456.0 stays in plain digits.
    const struct {
        double value;
        const char* expected;
    } floats[] = {{0.0, "0.0"},   {-0.0, "-0.0"},  {1e20, "1e20"},  {1.5e-7, "1.5e-7"},
                  {0.1, "0.1"},   {123456.0, "123456.0"}, {std::nan(""), "NaN"},
                  {-std::numeric_limits<double>::infinity(), "-inf"}};
    for (const auto& f : floats) EXPECT_EQ(debug::render_f64(f.value), f.expected);
    // The display form differs from the render form above: no ".0" on whole numbers and no
    // exponent, so 1e20 is written out as 21 digits.
    EXPECT_EQ(debug::display_f64(1.0), "1");
    EXPECT_EQ(debug::display_f64(1e20), "100000000000000000000");
}

}  // namespace
}  // namespace tarnwick
