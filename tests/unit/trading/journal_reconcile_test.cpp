// Reconciling the journal's open actions against the broker's orders: what is found by its
// identity (client order id, an order id the journal knows, a cancel's target) and what its
// absence proves, as one table.
#include "trading/journal_reconcile.hpp"

#include <gtest/gtest.h>

#include "tests/support/case_name.hpp"

namespace tarnwick::trading {
namespace {

// Times are in milliseconds. The other times in this file are offsets from this one.
constexpr std::int64_t kRecordedAt = 1'000'000;
// Two minutes after the action was recorded, late enough for an order's absence to count. The
// table's "in flight" case lists after only 5 seconds, and there absence proves nothing.
constexpr std::int64_t kListedLater = kRecordedAt + 120'000;

// Action 7 with client order id C-7, the identity that the orders in the table match or miss.
// Without outcomes it stands for an intent whose result was never recorded.
JournalEntry buy_entry(std::vector<ActionOutcome> outcomes = {}) {
    JournalEntry entry;
    entry.id = 7;
    entry.intent.time_ms = kRecordedAt;
    entry.intent.kind = ActionKind::buy;
    entry.intent.symbol = "AAPL";
    entry.intent.client_order_id = "C-7";
    entry.outcomes = std::move(outcomes);
    return entry;
}

// Declared ahead of its definition because cancel_entry calls it. The default arguments belong
// here, as C++ does not allow them to be repeated at the definition.
ActionOutcome said(ActionState state, std::optional<std::string> order_id = std::nullopt,
                   std::optional<double> filled = std::nullopt);

// Starts from the buy and clears its client order id, so the target order id is the one thing left
// to match. The table pairs it with an order whose client order id is C-other to show that the
// target is enough.
JournalEntry cancel_entry(std::string target) {
    JournalEntry entry = buy_entry({said(ActionState::unknown)});
    entry.intent.kind = ActionKind::cancel;
    entry.intent.client_order_id.clear();
    entry.intent.order_id = std::move(target);
    return entry;
}

// An outcome as the journal held it before reconciling, 10 ms after the intent. Its source is left
// at the default, unlike those built by found.
ActionOutcome said(ActionState state, std::optional<std::string> order_id,
                   std::optional<double> filled) {
    ActionOutcome outcome;
    outcome.time_ms = kRecordedAt + 10;
    outcome.state = state;
    outcome.order_id = std::move(order_id);
    outcome.filled_quantity = filled;
    return outcome;
}

// The quantity is fixed at 10 and the filled quantity left unset. An order reported FILLED this
// way is therefore expected to count as 10 filled.
Order order(std::string id, std::optional<std::string> client_order_id, std::string status) {
    Order o;
    o.orderId = std::move(id);
    o.clientOrderId = std::move(client_order_id);
    o.instrument = "AAPL";
    o.status = std::move(status);
    o.quantity = 10;
    return o;
}

// Keeps the three fill fields consistent with the order's quantity: 4 filled of 10 leaves 6
// remaining.
Order filled_part(Order o, double filled, double average) {
    o.filledQuantity = filled;
    o.remainingQuantity = o.quantity.value_or(0) - filled;
    o.averagePrice = average;
    return o;
}

Order rejected(Order o, std::string reason) {
    o.rejectReason = std::move(reason);
    return o;
}

// The outcome reconcile is expected to produce. Its time is when the broker's list was taken, not
// the current time, and its source marks it as reconciliation. Outcomes are compared whole, so a
// field left out here must be absent in the result as well.
ActionOutcome found(ActionState state, std::optional<std::string> order_id,
                    std::optional<double> filled = std::nullopt,
                    std::optional<double> average = std::nullopt,
                    std::optional<std::string> reason = std::nullopt) {
    ActionOutcome outcome;
    outcome.time_ms = kListedLater;
    outcome.state = state;
    outcome.source = OutcomeSource::reconciliation;
    outcome.order_id = std::move(order_id);
    outcome.filled_quantity = filled;
    outcome.average_price = average;
    outcome.reason = std::move(reason);
    return outcome;
}

// The action as the journal knows it, the broker's list, and the single outcome that should follow
// from the two.
struct Case {
    std::string name;
    JournalEntry entry;
    std::vector<Order> orders;
    // Whether the list also holds finished orders. With false, a missing order may simply have
    // finished, so its absence tells nothing.
    bool includes_final = false;
    std::int64_t listed_at_ms = kListedLater;
    // Absent: the action stays as it is.
    std::optional<ActionOutcome> expected;
};

// The rows fall into three groups. A matched order gives its state, unless the journal already
// knows it: 4 filled after a known 4 adds nothing, while 6 after 4 is a new partial fill. A
// missing order becomes not_at_platform only if the list includes final orders, enough time has
// passed and the order was not seen working before. An action with a final outcome is left alone
// whatever the list says.
std::vector<Case> cases() {
    const auto unknown = std::vector{said(ActionState::unknown)};
    return {
        {"unknown buy found working by its client order id",
         buy_entry(unknown),
         {order("501", "C-7", "WORKING")},
         false,
         kListedLater,
         found(ActionState::found_working, "501")},
        {"found filled by the order id an outcome named",
         buy_entry({said(ActionState::sent, "501")}),
         {filled_part(order("501", std::nullopt, "FILLED"), 10, 190.25)},
         false,
         kListedLater,
         found(ActionState::filled, "501", 10.0, 190.25)},
        {"filled without a filled quantity takes the order's",
         buy_entry(unknown),
         {order("501", "C-7", "FILLED")},
         false,
         kListedLater,
         found(ActionState::filled, "501", 10.0)},
        {"working with a part filled",
         buy_entry(unknown),
         {filled_part(order("501", "C-7", "WORKING"), 4, 190.0)},
         false,
         kListedLater,
         found(ActionState::partially_filled, "501", 4.0, 190.0)},
        {"cancelled after a part fill keeps the fill",
         buy_entry({said(ActionState::working, "501")}),
         {filled_part(order("501", "C-7", "CANCELED"), 4, 190.0)},
         false,
         kListedLater,
         found(ActionState::cancelled, "501", 4.0, 190.0)},
        {"rejected with the broker's reason",
         buy_entry(unknown),
         {rejected(order("501", "C-7", "REJECTED"), "Insufficient buying power")},
         false,
         kListedLater,
         found(ActionState::rejected, "501", std::nullopt, std::nullopt,
               "Insufficient buying power")},
        {"a cancel is found by the order it cancels",
         cancel_entry("501"),
         {order("501", "C-other", "CANCELED")},
         false,
         kListedLater,
         found(ActionState::cancelled, "501")},
        {"a cancel whose order still works",
         cancel_entry("501"),
         {order("501", "C-other", "WORKING")},
         false,
         kListedLater,
         found(ActionState::found_working, "501")},
        {"already known working: nothing new",
         buy_entry({said(ActionState::working, "501")}),
         {order("501", "C-7", "WORKING")},
         true,
         kListedLater,
         std::nullopt},
        {"the same part fill again: nothing new",
         buy_entry({said(ActionState::partially_filled, "501", 4.0)}),
         {filled_part(order("501", "C-7", "WORKING"), 4, 190.0)},
         true,
         kListedLater,
         std::nullopt},
        {"a larger part fill",
         buy_entry({said(ActionState::partially_filled, "501", 4.0)}),
         {filled_part(order("501", "C-7", "WORKING"), 6, 190.0)},
         false,
         kListedLater,
         found(ActionState::partially_filled, "501", 6.0, 190.0)},
        {"absent from a list with final orders: not at the platform",
         buy_entry(unknown),
         {order("502", "C-8", "FILLED")},
         true,
         kListedLater,
         found(ActionState::not_at_platform, std::nullopt)},
        {"same symbol and side, other identity: not ours",
         buy_entry(unknown),
         {order("502", "C-8", "WORKING")},
         true,
         kListedLater,
         found(ActionState::not_at_platform, std::nullopt)},
        {"absent from a list of working orders only proves nothing",
         buy_entry(unknown),
         {},
         false,
         kListedLater,
         std::nullopt},
        {"absent but possibly still in flight",
         buy_entry(unknown),
         {},
         true,
         kRecordedAt + 5'000,
         std::nullopt},
        {"absent but seen working before",
         buy_entry({said(ActionState::working, "501")}),
         {},
         true,
         kListedLater,
         std::nullopt},
        {"a final action is left alone",
         buy_entry({said(ActionState::rejected)}),
         {order("501", "C-7", "WORKING")},
         true,
         kListedLater,
         std::nullopt},
    };
}

class Reconcile : public testing::TestWithParam<Case> {};

// Runs reconcile on one action and one list. No database is involved: it takes the entries and the
// list and returns findings, so the rules can be checked without a journal file.
TEST_P(Reconcile, RecordsWhatTheBrokersOrdersTell) {
    const Case& c = GetParam();
    BrokerOrderList broker;
    broker.orders = c.orders;
    broker.includes_final = c.includes_final;
    broker.listed_at_ms = c.listed_at_ms;
    const std::vector<JournalEntry> open = {c.entry};
    const auto findings = reconcile(open, broker);
    // No expected outcome means no finding at all, rather than one that repeats the known state.
    if (!c.expected) {
        EXPECT_TRUE(findings.empty());
        return;
    }
    // The size has to be fatal when wrong, because the next lines index the first finding.
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].action, c.entry.id);
    EXPECT_EQ(findings[0].outcome, *c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Reconcile, testing::ValuesIn(cases()),
                         testing_support::named_by([](const Case& c) { return c.name; }));

// Checks that outcomes are not mixed up when several actions and orders are present.
TEST(ReconcileMany, EachActionIsJudgedByItsOwnOrder) {
    JournalEntry first = buy_entry({said(ActionState::unknown)});
    JournalEntry second = buy_entry({said(ActionState::sent)});
    second.id = 8;
    second.intent.client_order_id = "C-8";
    BrokerOrderList broker;
    // The orders are listed in the opposite order to the actions, so pairing them by position
    // would give the wrong answer. The findings are expected in the order of the actions: 7
    // working as 501, then 8 filled as 502 with the order's full quantity of 10.
    broker.orders = {order("502", "C-8", "FILLED"), order("501", "C-7", "WORKING")};
    broker.listed_at_ms = kListedLater;
    const std::vector<JournalEntry> open = {first, second};
    const auto findings = reconcile(open, broker);
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_EQ(findings[0], (Reconciled{7, found(ActionState::found_working, "501")}));
    EXPECT_EQ(findings[1], (Reconciled{8, found(ActionState::filled, "502", 10.0)}));
}

}  // namespace
}  // namespace tarnwick::trading
