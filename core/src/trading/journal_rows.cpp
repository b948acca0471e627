/*
 * Turns journal rows into records and writes outcomes, fills and halt changes as rows. Loading
 * runs three queries under one condition and joins their rows in memory by action id. Outcomes and
 * fills can both teach an action its broker order id, and only while it has none, so the first id
 * learnt stays. Fills are reported as running totals and stored as increments over the largest
 * total held, so the lookup and the insert belong in one transaction. Halt changes are appended,
 * and the newest row decides.
 */
#include "trading/journal_rows.hpp"

#include <fmt/format.h>

#include <cmath>
#include <unordered_map>

namespace tarnwick::trading::journal_rows {

namespace {

using sqlite::Statement;

// A stored name this program does not know: the row was written by hand or by a newer
// program that did not raise the schema version.
Error unknown_name(const sqlite::Database& db, std::string_view what, const std::string& name) {
    return Error::io(fmt::format("journal {}: unknown {} \"{}\"", db.path().string(), what, name));
}

// The column numbers follow the select list in load, so the two must change together. An unknown
// kind fails the whole load instead of dropping the row.
Result<JournalEntry> read_action(const sqlite::Database& db, const Statement& row) {
    JournalEntry entry;
    entry.id = row.integer(0);
    ActionIntent& intent = entry.intent;
    intent.time_ms = row.integer(1);
    intent.broker = row.text(2);
    intent.account = row.text(3);
    const std::string kind = row.text(4);
    const auto known_kind = kind_from_name(kind);
    if (!known_kind) return fail(unknown_name(db, "action kind", kind));
    intent.kind = *known_kind;
    intent.symbol = row.text(5);
    intent.client_order_id = row.text(6);
    intent.order_id = row.optional_text(7);
    intent.request_json = row.text(8);
    intent.preview = row.text(9);
    return entry;
}

// Column 0 is the action id, which load itself uses to find the owning entry, so the fields start
// at 1.
Result<ActionOutcome> read_outcome(const sqlite::Database& db, const Statement& row) {
    ActionOutcome outcome;
    outcome.time_ms = row.integer(1);
    const std::string state = row.text(2);
    const auto known_state = state_from_name(state);
    if (!known_state) return fail(unknown_name(db, "outcome state", state));
    outcome.state = *known_state;
    outcome.source =
        row.text(3) == "reconciliation" ? OutcomeSource::reconciliation : OutcomeSource::action;
    outcome.order_id = row.optional_text(4);
    outcome.filled_quantity = row.optional_real(5);
    outcome.average_price = row.optional_real(6);
    outcome.reason = row.optional_text(7);
    return outcome;
}

RecordedFill read_fill(const Statement& row) {
    RecordedFill fill;
    fill.time_ms = row.integer(1);
    fill.order_id = row.text(2);
    fill.quantity = row.real(3);
    fill.price = row.real(4);
    fill.filled_quantity = row.real(5);
    fill.average_price = row.real(6);
    return fill;
}

// Runs the query (the selected actions' ids as "{where}") and hands each row to `take`.
template <class Take>
Result<void> each_row(const sqlite::Database& db, std::string_view sql, std::string_view where,
                      const Binder& bind, Take&& take) {
    // The condition is pasted in as text and its values are bound afterwards: "id = ?1" becomes
    // "WHERE id = ?1". fmt::runtime is needed because the query is a parameter, not a compile-time
    // constant.
    auto statement = db.prepare(fmt::format(fmt::runtime(sql), fmt::arg("where", where)));
    if (!statement) return fail(statement.error());
    // Each query prepares its own statement, so one load can call the binder three times; it must
    // bind the same values each time.
    bind(*statement);
    for (;;) {
        auto row = statement->step();
        if (!row) return fail(row.error());
        if (!*row) return {};
        if (auto taken = take(*statement); !taken) return taken;
    }
}

}  // namespace

Result<std::vector<JournalEntry>> load(const sqlite::Database& db, std::string_view where,
                                       const Binder& bind) {
    std::vector<JournalEntry> entries;
    // Holds indexes into entries, not pointers, because push_back may move the elements.
    std::unordered_map<ActionId, std::size_t> position;
    auto actions = each_row(
        db,
        "SELECT id, time_ms, broker, account, kind, symbol, client_order_id, order_id, request, "
        "preview FROM actions WHERE {where} ORDER BY time_ms, id",
        where, bind, [&](const Statement& row) -> Result<void> {
            auto entry = read_action(db, row);
            if (!entry) return fail(entry.error());
            position.emplace(entry->id, entries.size());
            entries.push_back(std::move(*entry));
            return {};
        });
    if (!actions) return fail(actions.error());
    if (entries.empty()) return entries;

    auto outcomes = each_row(
        db,
        "SELECT action_id, time_ms, state, source, order_id, filled_quantity, average_price, "
        "reason FROM outcomes WHERE action_id IN (SELECT id FROM actions WHERE {where}) "
        "ORDER BY id",
        where, bind, [&](const Statement& row) -> Result<void> {
            auto outcome = read_outcome(db, row);
            if (!outcome) return fail(outcome.error());
            // at() throws for an id the first query did not return. One transaction around the
            // reads rules that out, since the same condition then selects the same actions.
            entries[position.at(row.integer(0))].outcomes.push_back(std::move(*outcome));
            return {};
        });
    if (!outcomes) return fail(outcomes.error());

    // A fill linked to no action has a null action_id, which never matches IN, so it is not loaded
    // here.
    auto fills = each_row(
        db,
        "SELECT action_id, time_ms, order_id, quantity, price, filled_quantity, average_price "
        "FROM fills WHERE action_id IN (SELECT id FROM actions WHERE {where}) ORDER BY id",
        where, bind, [&](const Statement& row) -> Result<void> {
            entries[position.at(row.integer(0))].fills.push_back(read_fill(row));
            return {};
        });
    if (!fills) return fail(fills.error());
    return entries;
}

Result<void> insert_outcome(const sqlite::Database& db, ActionId action,
                            const ActionOutcome& outcome) {
    // Looked up first so that a wrong id is reported as invalid input naming the action, not as a
    // failed insert.
    auto exists = db.prepare("SELECT 1 FROM actions WHERE id = ?1");
    if (!exists) return fail(exists.error());
    exists->bind(1, action);
    auto found = exists->step();
    if (!found) return fail(found.error());
    if (!*found) {
        return fail(Error::invalid_input(
            fmt::format("journal {}: there is no action {}", db.path().string(), action)));
    }
    auto insert = db.prepare(
        "INSERT INTO outcomes (action_id, time_ms, state, final, source, order_id, "
        "filled_quantity, average_price, reason) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    if (!insert) return fail(insert.error());
    // The final flag is derived from the state here, so SQL can test for finality without knowing
    // the state names.
    insert->bind(1, action)
        .bind(2, outcome.time_ms)
        .bind(3, state_name(outcome.state))
        .bind(4, std::int64_t{is_final(outcome.state)})
        .bind(5, source_name(outcome.source))
        .bind(6, outcome.order_id)
        .bind(7, outcome.filled_quantity)
        .bind(8, outcome.average_price)
        .bind(9, outcome.reason);
    if (auto done = insert->run(); !done) return done;
    if (!outcome.order_id) return {};
    // A cancel is left out because its order id means the order it cancels, not one it placed. The
    // null test keeps an id learnt earlier.
    auto learn = db.prepare(
        "UPDATE actions SET order_id = ?1 WHERE id = ?2 AND order_id IS NULL "
        "AND kind NOT IN ('cancel', 'cancel-all')");
    if (!learn) return fail(learn.error());
    learn->bind(1, outcome.order_id).bind(2, action);
    return learn->run();
}

namespace {

// What the journal holds of an order's fills so far: the largest total and its average price.
struct FilledSoFar {
    double quantity = 0.0;
    double average_price = 0.0;
};

// Picks the largest total, not the newest row. With no row it answers zeros, so the first report
// counts in full as one fill.
Result<FilledSoFar> filled_so_far(const sqlite::Database& db, const FillReport& fill) {
    auto query = db.prepare(
        "SELECT filled_quantity, average_price FROM fills WHERE broker = ?1 AND account = ?2 "
        "AND order_id = ?3 ORDER BY filled_quantity DESC LIMIT 1");
    if (!query) return fail(query.error());
    query->bind(1, fill.broker).bind(2, fill.account).bind(3, fill.order_id);
    auto row = query->step();
    if (!row) return fail(row.error());
    if (!*row) return FilledSoFar{};
    return FilledSoFar{query->real(0), query->real(1)};
}

// The action that placed the order (the latest, should a client order id repeat).
Result<std::optional<ActionId>> placing_action(const sqlite::Database& db, const FillReport& fill) {
    // A missing client order id is bound as empty text, and the test against '' keeps that from
    // matching actions stored with an empty one. The order id then still finds an action that has
    // learnt it; a null order id matches nothing.
    auto query = db.prepare(
        "SELECT id FROM actions WHERE broker = ?1 AND account = ?2 "
        "AND kind NOT IN ('cancel', 'cancel-all') "
        "AND ((?3 <> '' AND client_order_id = ?3) OR order_id = ?4) ORDER BY id DESC LIMIT 1");
    if (!query) return fail(query.error());
    query->bind(1, fill.broker)
        .bind(2, fill.account)
        .bind(3, fill.client_order_id.value_or(""))
        .bind(4, fill.order_id);
    auto row = query->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<ActionId>{};
    return std::optional<ActionId>{query->integer(0)};
}

// A price derived from two averages, without the binary noise of the arithmetic.
double rounded_price(double price) {
    // Keeps eight decimals, so 10.200000000000003 becomes 10.2.
    constexpr double kScale = 1e8;
    return std::round(price * kScale) / kScale;
}

}  // namespace

// With 40 held at an average of 10.00 and a report of 100 at 10.30, the new fill is 60 at (1030 -
// 400) / 60 = 10.50.
Result<bool> insert_fill(const sqlite::Database& db, const FillReport& fill) {
    auto before = filled_so_far(db, fill);
    if (!before) return fail(before.error());
    // A repeated report, or a late one with a smaller total, adds nothing. This also keeps the
    // quantity above zero for the division below.
    if (fill.filled_quantity <= before->quantity) return false;
    const double quantity = fill.filled_quantity - before->quantity;
    // For the first fill the reported average is the price itself, so it is stored without
    // arithmetic or rounding.
    const double price = before->quantity == 0.0
                             ? fill.average_price
                             : rounded_price((fill.average_price * fill.filled_quantity -
                                              before->average_price * before->quantity) /
                                             quantity);
    // No match is not an error: the fill is still stored, with a null action_id.
    auto action = placing_action(db, fill);
    if (!action) return fail(action.error());
    auto insert = db.prepare(
        "INSERT INTO fills (time_ms, broker, account, order_id, client_order_id, action_id, "
        "symbol, quantity, price, filled_quantity, average_price) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    if (!insert) return fail(insert.error());
    insert->bind(1, fill.time_ms)
        .bind(2, fill.broker)
        .bind(3, fill.account)
        .bind(4, fill.order_id)
        .bind(5, fill.client_order_id)
        .bind(6, *action)
        .bind(7, fill.symbol)
        .bind(8, quantity)
        .bind(9, price)
        .bind(10, fill.filled_quantity)
        .bind(11, fill.average_price);
    if (auto inserted = insert->run(); !inserted) return fail(inserted.error());
    if (!*action) return true;
    // Needs no test for cancels, as placing_action never returns one.
    auto learn = db.prepare("UPDATE actions SET order_id = ?1 WHERE id = ?2 AND order_id IS NULL");
    if (!learn) return fail(learn.error());
    learn->bind(1, fill.order_id).bind(2, **action);
    if (auto learnt = learn->run(); !learnt) return fail(learnt.error());
    return true;
}

// The highest id decides, not the latest time. No row at all and a last row with halted = 0 both
// mean that no halt is in force.
Result<std::optional<Halt>> current_halt(const sqlite::Database& db) {
    auto query = db.prepare("SELECT time_ms, halted, reason FROM halts ORDER BY id DESC LIMIT 1");
    if (!query) return fail(query.error());
    auto row = query->step();
    if (!row) return fail(row.error());
    if (!*row || query->integer(1) == 0) return std::optional<Halt>{};
    return std::optional<Halt>{Halt{query->integer(0), query->text(2)}};
}

Result<void> insert_halt_change(const sqlite::Database& db, std::int64_t time_ms, bool halted,
                                std::string_view reason) {
    auto insert = db.prepare("INSERT INTO halts (time_ms, halted, reason) VALUES (?1, ?2, ?3)");
    if (!insert) return fail(insert.error());
    insert->bind(1, time_ms).bind(2, std::int64_t{halted});
    // On a resume the third parameter stays unbound, which SQLite stores as NULL.
    if (halted) insert->bind(3, reason);
    return insert->run();
}

}  // namespace tarnwick::trading::journal_rows
