// The journal's rows read back into records, and outcomes written as rows: the SQL the
// Journal's calls share.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "trading/journal_records.hpp"
#include "trading/journal_sqlite.hpp"

namespace tarnwick::trading::journal_rows {

// Binds the parameters of a condition on the actions table.
using Binder = std::function<void(sqlite::Statement&)>;

// The actions that `where` (a condition on the actions table, parameters bound by `bind`)
// selects, oldest first, each with its outcomes and fills in the order they were recorded.
// Run it inside a transaction, so that the three reads see one state of the journal.
Result<std::vector<JournalEntry>> load(const sqlite::Database& db, std::string_view where,
                                       const Binder& bind);

// Adds the outcome to the action, and gives the action (if it is no cancel and has none yet)
// the order id the outcome names. An error when there is no such action.
Result<void> insert_outcome(const sqlite::Database& db, ActionId action,
                            const ActionOutcome& outcome);

// Records the part of the order's fills above what the journal holds for it (false when it
// holds as much already), linked to the action that placed the order, which learns the
// order id from it. Run it inside a write transaction.
Result<bool> insert_fill(const sqlite::Database& db, const FillReport& fill);

// The halt in force: the latest change of the halt state, when it was a halt.
Result<std::optional<Halt>> current_halt(const sqlite::Database& db);
Result<void> insert_halt_change(const sqlite::Database& db, std::int64_t time_ms, bool halted,
                                std::string_view reason);

}  // namespace tarnwick::trading::journal_rows
