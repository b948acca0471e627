// The supervised session against fake connections: what consumers see when connects fail,
// streams end, the broker loses its servers and the user stops, and what the one handle lets
// through meanwhile.
#include "supervisor/supervisor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "tests/support/fake_broker.hpp"

namespace tarnwick::supervisor {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

Account paper(std::string id) {
    Account account;
    account.id = std::move(id);
    account.paperMoney = true;
    return account;
}

Order order(std::string id, std::string status, double filled = 0) {
    Order o;
    o.orderId = std::move(id);
    o.instrument = "AAPL";
    o.status = std::move(status);
    o.filledQuantity = filled;
    return o;
}

// A connection the fake connector hands out: its broker and the state its connect built.
struct Connection {
    // Shared, so a test can keep its own pointer and end the stream or read the calls after the
    // session has taken the connection.
    std::shared_ptr<fakes::FakeBroker> broker = std::make_shared<fakes::FakeBroker>();
    AppState state;
};

Connection connection_with(AppState state) {
    Connection made;
    made.state = std::move(state);
    return made;
}

// Builds the state by applying events, as a connect would: first the account, then the orders that
// name it by its id.
AppState state_with(std::vector<Order> orders) {
    AppState state;
    const Account account = paper("P1");
    state.apply(event::Accounts{{account}, account});
    state.apply(event::Orders{"P1", std::move(orders)});
    return state;
}

// Hands out the scripted answers in turn, remembering which previous handle each got.
struct Script {
    std::deque<Result<Connection>> answers;
    std::vector<const BrokerHandle*> previous;
    std::vector<std::shared_ptr<fakes::FakeBroker>> brokers;

    // The returned function keeps a pointer to this Script, so the Script must outlive the
    // session. The tests declare it first, which makes it the last to be destroyed.
    Connector connector() {
        return [this](const BrokerHandle* before) -> Result<BrokerSession> {
            // Recorded before anything can fail, so that failed attempts are counted too.
            previous.push_back(before);
            // An io error is one the session retries, so an empty script keeps it reconnecting
            // instead of ending it.
            if (answers.empty()) return fail(Error::io("no more answers"));
            // Moved out before the pop, which destroys the front element.
            auto next = std::move(answers.front());
            answers.pop_front();
            if (!next) return fail(std::move(next.error()));
            brokers.push_back(next->broker);
            return fakes::fake_session(next->broker, std::move(next->state));
        };
    }
};

// Waits of at most 4 ms keep the reconnects quick, and the fixed seed makes the jitter repeatable.
Settings quick() {
    Settings settings;
    settings.first_retry = 1ms;
    settings.reconnect_max = 4ms;
    settings.seed = 1;
    return settings;
}

const Capabilities& capabilities() {
    // Static, so the reference returned stays valid after the call.
    static const Capabilities kFake{
        .label = "the fake broker", .order_types = kOrderTypes, .times_in_force = kTimesInForce};
    return kFake;
}

// Events until one satisfies `done` (bounded).
std::vector<BrokerEvent> events_until(Receiver<BrokerEvent>& events,
                                      const std::function<bool(const BrokerEvent&)>& done) {
    // The event that satisfies `done` is included and comes last. If the deadline passes or the
    // stream ends first, the events so far are returned without a failure, so the caller's own
    // checks must notice. A predicate that is always false collects everything up to the end of
    // the stream.
    std::vector<BrokerEvent> seen;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        // A short wait per round lets the loop look at the deadline again even when no event
        // comes.
        auto event = events.recv_timeout(100ms);
        if (!event) {
            // Disconnected means that no further event can come; the other error is only this
            // round's timeout.
            if (event.error() == RecvError::Disconnected) break;
            continue;
        }
        seen.push_back(*event);
        if (done(seen.back())) break;
    }
    return seen;
}

std::function<bool(const BrokerEvent&)> state_is(std::string name) {
    // The name is captured by copy, because the function returned outlives the parameter.
    return [name](const BrokerEvent& event) {
        const auto* state = std::get_if<event::ConnectionState>(&event);
        return state && state->state == name;
    };
}

// Reduces the events to their connection states, in order, with the attempt appended where there
// is one, such as "reconnecting 1". Other events are skipped, so tests can compare the whole
// sequence.
std::vector<std::string> states_of(const std::vector<BrokerEvent>& events) {
    std::vector<std::string> states;
    for (const auto& event : events) {
        if (const auto* state = std::get_if<event::ConnectionState>(&event)) {
            states.push_back(state->state + (state->attempt ? " " + std::to_string(*state->attempt)
                                                            : std::string()));
        }
    }
    return states;
}

// A session handed its first connection starts on it without a record: waits (bounded) until
// its thread has opened the gate.
void wait_ready(const Supervisor& session) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!ready(session.status()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    // A fatal assertion returns from this helper only, not from the test that called it.
    ASSERT_TRUE(ready(session.status()));
}

OrderRequest buy() {
    OrderRequest request;
    request.symbol = "AAPL";
    request.quantity = 1;
    return request;
}

// With no first connection given, the session has to make it itself. The two refusals use up
// attempts 1 and 2, and the third answer connects.
TEST(Supervisor, WaitsForABrokerThatIsNotUpYetThenStreams) {
    Script script;
    script.answers.push_back(fail(Error::io("Connection refused")));
    script.answers.push_back(fail(Error::io("Connection refused")));
    script.answers.push_back(connection_with(state_with({order("1", "WORKING")})));
    auto session =
        Supervisor::start(script.connector(), std::nullopt, capabilities(), "fake", quick());
    // Taken after the start, yet "connecting" is expected as the first state, so events sent
    // before this call must be kept for it.
    auto events = session->take_events();
    const auto seen = events_until(events, state_is("connected"));
    EXPECT_EQ(states_of(seen), (std::vector<std::string>{"connecting", "reconnecting 1",
                                                         "reconnecting 2", "connected"}));
    // The state the connect built reaches the consumer before the gate opens.
    const bool has_orders = std::ranges::any_of(seen, [](const BrokerEvent& e) {
        const auto* orders = std::get_if<event::Orders>(&e);
        return orders && orders->complete && orders->orders.size() == 1;
    });
    EXPECT_TRUE(has_orders);
    // Placed right after "connected" was seen, so the gate must be open by the time a consumer
    // reads that event.
    EXPECT_TRUE(session->handle()->place(buy()).has_value());
    session->stop();
}

// Order 1 goes from WORKING to FILLED across the gap and order 2 stays as it was. Only the second
// connection is scripted, since the first is handed to start().
TEST(Supervisor, ALostStreamReconnectsReusingTheConnectionAndReportsWhatChanged) {
    Script script;
    Connection first = connection_with(state_with({order("1", "WORKING"), order("2", "WORKING")}));
    Connection second =
        connection_with(state_with({order("1", "FILLED", 5), order("2", "WORKING")}));
    script.answers.push_back(std::move(second));
    auto first_broker = first.broker;
    BrokerSession made = fakes::fake_session(first.broker, std::move(first.state));
    // Taken before `made` is moved into the session. It is only compared later, never
    // dereferenced.
    const BrokerHandle* first_handle = made.handle.get();
    auto session =
        Supervisor::start(script.connector(), std::move(made), capabilities(), "fake", quick());
    auto events = session->take_events();
    // Without this the subscription below could arrive before the session's thread has opened the
    // gate.
    wait_ready(*session);
    ASSERT_TRUE(session->handle()->subscribe_quotes({"AAPL", "MSFT"}).has_value());

    first_broker->sender.reset();  // the stream ends
    const auto seen = events_until(events, state_is("connected"));
    EXPECT_EQ(states_of(seen), (std::vector<std::string>{"reconnecting 1", "connected"}));
    ASSERT_EQ(script.previous.size(), 1u);
    // The connector is given the handle of the lost connection, which is what lets a real one
    // reuse it.
    EXPECT_EQ(script.previous[0], first_handle);
    // The order that filled during the gap comes as its own event, the unchanged one not.
    std::vector<std::string> single;
    for (const auto& e : seen) {
        // A complete event is a whole list of orders and is left out here; an incomplete one
        // carries only changes.
        if (const auto* orders = std::get_if<event::Orders>(&e); orders && !orders->complete) {
            for (const auto& o : orders->orders) single.push_back(*o.orderId + " " + *o.status);
        }
    }
    // Exact equality also rules out a second report of order 1.
    EXPECT_EQ(single, std::vector<std::string>{"1 FILLED"});
    // The subscriptions asked for before the loss go to the new connection.
    ASSERT_EQ(script.brokers.size(), 1u);
    // The first broker never went through the script, so index 0 is the new connection.
    EXPECT_THAT(script.brokers[0]->calls, ::testing::Contains("subscribe_quotes AAPL MSFT"));
    session->stop();
}

TEST(Supervisor, OrdersAreRefusedWhileNotReadyAndNothingIsQueued) {
    Script script;  // no answers: every reconnect fails
    Connection first = connection_with(state_with({}));
    auto broker = first.broker;
    Settings slow = quick();
    // With both values at 60 s the ceiling is 60 s from the first attempt, which leaves room for
    // the checks below while the session is still waiting.
    slow.first_retry = 60s;
    slow.reconnect_max = 60s;
    auto session = Supervisor::start(script.connector(),
                                     fakes::fake_session(first.broker, std::move(first.state)),
                                     capabilities(), "fake", slow);
    auto events = session->take_events();
    wait_ready(*session);
    broker->sender.reset();
    // Until the session has noticed the loss the gate may still be open, and the order would reach
    // the broker.
    events_until(events, state_is("reconnecting"));
    const auto refused = session->handle()->place(buy());
    ASSERT_FALSE(refused.has_value());
    // not_sent tells the caller that the order did not go out, so that placing it again cannot
    // double it.
    EXPECT_EQ(refused.error().delivery(), Error::Delivery::not_sent);
    EXPECT_THAT(refused.error().text(),
                ::testing::MatchesRegex("not connected to the broker \\(reconnecting, attempt 1, "
                                        "next in [0-9]+ s\\)"));
    EXPECT_FALSE(session->handle()->cancel(CancelRequest{}).has_value());
    // The broker object is still alive, so a call that slipped past the gate would be recorded
    // here.
    EXPECT_THAT(broker->calls, ::testing::Not(::testing::Contains(HasSubstr("place_order"))));
    // A stop ends the wait at once: the stream ends long before the 60 s wait would.
    session->stop();
    // Reads to the end of the stream. The attempt count survives the stop, hence "disconnected 1".
    const auto rest = events_until(events, [](const BrokerEvent&) { return false; });
    EXPECT_EQ(states_of(rest), std::vector<std::string>{"disconnected 1"});
}

// The script is empty, so a reconnect could not succeed: the return to "connected" has to come
// from the restore notice on the same connection.
TEST(Supervisor, TheBrokerLosingItsServersGatesOrdersAndARestoreWithLostDataResubscribes) {
    Script script;
    Connection first = connection_with(state_with({}));
    auto broker = first.broker;
    auto session = Supervisor::start(script.connector(),
                                     fakes::fake_session(first.broker, std::move(first.state)),
                                     capabilities(), "fake", quick());
    auto events = session->take_events();
    wait_ready(*session);
    ASSERT_TRUE(session->handle()->subscribe_quotes({"AAPL"}).has_value());
    using Kind = event::LinkNotice::Kind;
    broker->sender->send(event::LinkNotice{Kind::broker_lost, "1100", "connectivity lost"});
    events_until(events, state_is("broker_disconnected"));
    // Refused although the connection itself is still there.
    EXPECT_FALSE(session->handle()->place(buy()).has_value());
    // A farm notice is passed on and changes nothing.
    broker->sender->send(event::LinkNotice{Kind::farm_broken, "2103", "farm down"});
    broker->sender->send(
        event::LinkNotice{Kind::broker_restored_data_lost, "1101", "restored, data lost"});
    const auto seen = events_until(events, state_is("connected"));
    EXPECT_TRUE(std::ranges::any_of(seen, [](const BrokerEvent& e) {
        const auto* notice = std::get_if<event::LinkNotice>(&e);
        return notice && notice->code == "2103";
    }));
    EXPECT_TRUE(session->handle()->place(buy()).has_value());
    // One call comes from the test and one from the session after the restore. Both land on the
    // same broker.
    EXPECT_EQ(std::ranges::count(broker->calls, std::string("subscribe_quotes AAPL")), 2);
    session->stop();
}

// First a login error on the very first connect, which is not retried: no "reconnecting" shows up
// and "disconnected" has no attempt number. Then a reconnect that succeeds but no longer offers
// the configured account.
TEST(Supervisor, APermanentErrorOrTheConfiguredAccountGoneEndsTheSession) {
    {
        Script script;
        script.answers.push_back(fail(Error::login("Login failed: bad credentials")));
        auto session =
            Supervisor::start(script.connector(), std::nullopt, capabilities(), "fake", quick());
        auto events = session->take_events();
        const auto seen = events_until(events, [](const BrokerEvent&) { return false; });
        EXPECT_EQ(states_of(seen), (std::vector<std::string>{"connecting", "disconnected"}));
        // std::get throws for any other kind of event, so the state with the reason must be the
        // last thing sent.
        const auto& last = std::get<event::ConnectionState>(seen.back());
        EXPECT_THAT(last.reason.value_or(""), HasSubstr("bad credentials"));
    }
    Script script;
    // The answer to the reconnect: a working connection that knows only P2, while the settings
    // below ask for P1.
    AppState elsewhere;
    const Account other = paper("P2");
    elsewhere.apply(event::Accounts{{other}, other});
    script.answers.push_back(connection_with(std::move(elsewhere)));
    Connection first = connection_with(state_with({}));
    auto broker = first.broker;
    Settings settings = quick();
    settings.configured_account = "P1";
    auto session = Supervisor::start(script.connector(),
                                     fakes::fake_session(first.broker, std::move(first.state)),
                                     capabilities(), "fake", settings);
    auto events = session->take_events();
    wait_ready(*session);
    // The first connection does have P1, so the session runs until this loss forces it to connect
    // again.
    broker->sender.reset();
    const auto seen = events_until(events, [](const BrokerEvent&) { return false; });
    // Fatal, because back() on an empty vector is undefined.
    ASSERT_FALSE(seen.empty());
    const auto& last = std::get<event::ConnectionState>(seen.back());
    EXPECT_EQ(last.state, "disconnected");
    EXPECT_THAT(last.reason.value_or(""),
                HasSubstr("the configured account P1 is no longer available"));
}

}  // namespace
}  // namespace tarnwick::supervisor
