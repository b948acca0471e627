// The trade journal: an SQLite database (WAL) in which every action's intent is on disk before
// its request leaves, followed by each outcome, every fill seen, reconciliation results and the
// kill switch's halt. Several processes may use one journal at once (a command while the front
// end runs); one Journal may be shared between threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "error.hpp"
#include "trading/journal_reconcile.hpp"
#include "trading/journal_records.hpp"

namespace tarnwick::trading {

// The schema this program writes (PRAGMA user_version); older journals are migrated on open,
// newer ones refused.
inline constexpr int kJournalSchemaVersion = 1;

// Where the journal is: [journal] path ("~/" is the home folder), else
// $XDG_STATE_HOME/tarnwick/journal.db when XDG_STATE_HOME is an absolute path, else
// $HOME/.local/state/tarnwick/journal.db.
Result<std::filesystem::path> journal_path(const JournalConfig& config);

struct JournalOptions {
    // Read-only: nothing is created or changed (a file without the journal's tables reads as
    // an empty journal).
    bool read_only = false;
    // How long a statement waits for another process's write to finish before it fails.
    std::chrono::milliseconds busy_timeout{5000};
};

class Journal {
public:
    // Opens the journal at `path`. Read-write: missing folders are created 0700 and the file
    // 0600, the tables created or migrated. An error when the file cannot be opened, is not a
    // database, is another program's database or a newer schema: trading without a record is
    // refused.
    static Result<Journal> open(const std::filesystem::path& path, JournalOptions options = {});

    Journal(Journal&&) noexcept;
    Journal& operator=(Journal&&) noexcept;
    ~Journal();

    const std::filesystem::path& path() const;

    // Records the intent and returns its action id once it is on disk (committed with
    // synchronous=FULL): only then may the request be sent.
    Result<ActionId> record_intent(const ActionIntent& intent);

    // Adds an outcome to the action (an error for an unknown action id). The first outcome
    // that names the order's id gives the action its order id.
    Result<void> record_outcome(ActionId action, const ActionOutcome& outcome);

    // Records the part of the order's fills not yet in the journal, linked to the action that
    // placed the order when there is one (by client order id or order id); false when the
    // journal already held that much (another process saw the same update).
    Result<bool> record_fill(const FillReport& fill);

    // The account's actions with no final outcome yet, oldest first.
    Result<std::vector<JournalEntry>> open_actions(std::string_view broker,
                                                   std::string_view account) const;
    // Every action the query selects, oldest first.
    Result<std::vector<JournalEntry>> actions(const ActionQuery& query) const;
    // The account's actions recorded at or after `since_ms`, oldest first, whatever came of
    // them (for a duplicate window and an order-rate limit).
    Result<std::vector<JournalEntry>> recent_actions(std::string_view broker,
                                                     std::string_view account,
                                                     std::int64_t since_ms) const;

    // Reconciles the account's open actions against the broker's orders (trading/
    // journal_reconcile.hpp) and records what that found, in one transaction, so that two
    // processes reconciling at once record each finding once. Returns what was recorded.
    Result<std::vector<Reconciled>> reconcile(std::string_view broker, std::string_view account,
                                              const BrokerOrderList& broker_orders);

    // The kill switch: trading is halted from `since_ms` until resume, for every process
    // using this journal (committed with synchronous=FULL). A halt while halted keeps the
    // first one.
    Result<void> halt(std::int64_t since_ms, std::string_view reason);
    Result<void> resume(std::int64_t time_ms);
    // The halt in force, if any.
    Result<std::optional<Halt>> halted() const;

private:
    struct State;
    explicit Journal(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Epoch milliseconds of the system clock: the time records are stamped with.
std::int64_t journal_now_ms();

}  // namespace tarnwick::trading
