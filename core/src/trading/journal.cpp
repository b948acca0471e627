/*
 * Keeps the trade journal in SQLite and makes each change a single transaction. Public methods
 * that touch records take the state's mutex first; writers then refuse a read-only journal and run
 * inside write_transaction, while readers answer empty when the tables are absent. Intents, halts
 * and resumes commit with full sync, outcomes and fills with normal sync. An action is open until
 * one of its outcomes is final, and reconcile closes or updates open actions from the broker's
 * order list.
 */
#include "trading/journal.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "support/utf8.hpp"
#include "trading/journal_rows.hpp"
#include "trading/journal_schema.hpp"
#include "trading/journal_sqlite.hpp"

namespace tarnwick::trading {

namespace fs = std::filesystem;

// Holds what one open journal shares between threads. It lives behind a pointer because a mutex
// cannot be moved, while a Journal can.
struct Journal::State {
    State(sqlite::Database db, JournalOptions options, bool has_tables)
        : db(std::move(db)), options(options), has_tables(has_tables) {}

    sqlite::Database db;
    JournalOptions options;
    // False for a read-only look at a file no writer has set up yet: it reads as empty.
    bool has_tables = false;
    // One connection, one statement at a time.
    std::mutex mutex;
};

namespace {

// How far a commit must reach before it returns. In WAL mode a normal commit survives a crash of
// the process, but the newest ones may be lost when power fails.
enum class Sync { normal, full };

// One final outcome closes an action for good, even if later outcomes are not final. open_actions
// and reconcile share this text so that both mean the same by open; it binds ?1 to the broker and
// ?2 to the account.
constexpr std::string_view kOpenActionsOfAccount =
    "broker = ?1 AND account = ?2 AND NOT EXISTS (SELECT 1 FROM outcomes "
    "WHERE outcomes.action_id = actions.id AND outcomes.final = 1)";

// Runs `work` in one write transaction: BEGIN IMMEDIATE takes the write lock at once (waiting
// for another process's write up to the busy timeout), so that what `work` reads cannot change
// before it writes. With Sync::full the commit returns only once the journal is on disk.
template <class Work>
auto write_transaction(const sqlite::Database& db, Sync sync, Work&& work) -> decltype(work()) {
    // SQLite does not allow the synchronous level to change inside a transaction, so this comes
    // before BEGIN. If it fails, nothing is written, rather than written with less durability than
    // asked for.
    if (sync == Sync::full) {
        if (auto full = db.exec("PRAGMA synchronous=FULL"); !full) return fail(full.error());
    }
    // The inner lambda gives every exit, failed or not, one way out, so the sync level is put back
    // below in each case.
    auto result = [&]() -> decltype(work()) {
        if (auto begun = db.exec("BEGIN IMMEDIATE"); !begun) return fail(begun.error());
        auto done = work();
        if (!done) {
            (void)db.exec("ROLLBACK");
            return done;
        }
        // A COMMIT that fails, for instance because the database is busy, can leave the
        // transaction open; without the ROLLBACK the next BEGIN on this connection would fail.
        if (auto committed = db.exec("COMMIT"); !committed) {
            (void)db.exec("ROLLBACK");
            return fail(committed.error());
        }
        return done;
    }();
    // The level belongs to the connection and would otherwise slow every later write. The caller's
    // mutex keeps other threads from writing while it is raised. A failure here is ignored because
    // the result is already settled.
    if (sync == Sync::full) (void)db.exec("PRAGMA synchronous=NORMAL");
    return result;
}

// The reads of one call see one state of the journal.
Result<std::vector<JournalEntry>> read_entries(const sqlite::Database& db, std::string_view where,
                                               const journal_rows::Binder& bind) {
    // A plain BEGIN takes no write lock, so in WAL mode reading does not hold up a writer in
    // another process. The transaction is ended even when loading failed, and that error is still
    // what the caller gets.
    if (auto begun = db.exec("BEGIN"); !begun) return fail(begun.error());
    auto entries = journal_rows::load(db, where, bind);
    (void)db.exec("COMMIT");
    return entries;
}

Error read_only_error(const sqlite::Database& db) {
    return Error::io(fmt::format("journal {}: opened read-only", db.path().string()));
}

// A variable that is unset, empty, relative or not valid UTF-8 counts as absent, so the caller
// falls back instead of building a path from it.
std::optional<std::string> absolute_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value != '/' || !utf8::is_valid(value)) return std::nullopt;
    return std::string(value);
}

// These ids are what reconciliation later matches on: a cancel is found by its target's order id,
// any other action by the client order id it was sent with.
Result<void> check_intent(const ActionIntent& intent) {
    if (intent.broker.empty()) return fail(Error::invalid_input("an intent names its broker"));
    if (is_cancel(intent.kind) && (!intent.order_id || intent.order_id->empty())) {
        return fail(Error::invalid_input("a cancel's intent names the order it cancels"));
    }
    if (!is_cancel(intent.kind) && intent.client_order_id.empty()) {
        return fail(Error::invalid_input("an intent carries the client order id it is sent with"));
    }
    return {};
}

// The numbered binds follow the column list, so a new column needs its place in all three:
// columns, placeholders and binds.
Result<void> insert_intent(const sqlite::Database& db, const ActionIntent& intent) {
    auto insert = db.prepare(
        "INSERT INTO actions (time_ms, broker, account, kind, symbol, client_order_id, order_id, "
        "request, preview) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    if (!insert) return fail(insert.error());
    insert->bind(1, intent.time_ms)
        .bind(2, intent.broker)
        .bind(3, intent.account)
        .bind(4, kind_name(intent.kind))
        .bind(5, intent.symbol)
        .bind(6, intent.client_order_id)
        .bind(7, intent.order_id)
        .bind(8, intent.request_json)
        .bind(9, intent.preview);
    return insert->run();
}

}  // namespace

Result<fs::path> journal_path(const JournalConfig& config) {
    // A configured path without "~/" is taken as it stands, so a relative one depends on the
    // working directory.
    if (config.path && !config.path->starts_with("~/")) return fs::path(*config.path);
    if (!config.path) {
        if (auto state_home = absolute_variable("XDG_STATE_HOME")) {
            return fs::path(*state_home) / "tarnwick" / "journal.db";
        }
    }
    const auto home = absolute_variable("HOME");
    if (!home) return fail(Error::config("Cannot determine home directory"));
    // Both characters of "~/" are dropped. With the slash left on, the rest would be absolute and
    // the / operator would discard the home folder: "~/t/j.db" under /home/u must become
    // /home/u/t/j.db.
    if (config.path) return fs::path(*home) / config.path->substr(2);
    return fs::path(*home) / ".local" / "state" / "tarnwick" / "journal.db";
}

std::int64_t journal_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The special members are defined here because unique_ptr needs the complete State to destroy it.
// A moved-from Journal has no state and may only be destroyed or assigned to.
Journal::Journal(std::unique_ptr<State> state) : state_(std::move(state)) {}
Journal::Journal(Journal&&) noexcept = default;
Journal& Journal::operator=(Journal&&) noexcept = default;
Journal::~Journal() = default;

Result<Journal> Journal::open(const fs::path& path, JournalOptions options) {
    if (!options.read_only) {
        // The file is made before SQLite opens it, since SQLite would otherwise create it with its
        // own default permissions.
        if (auto created = journal_schema::create_private_file(path); !created) {
            return fail(created.error());
        }
    }
    auto db = sqlite::Database::open(path, options.read_only,
                                     static_cast<int>(options.busy_timeout.count()));
    if (!db) return fail(db.error());
    // The answer is kept for the life of the Journal: a read-only one opened before any writer set
    // up the tables goes on reading as empty until it is opened again.
    auto has_tables = journal_schema::prepare(*db, options.read_only);
    if (!has_tables) return fail(has_tables.error());
    auto state = std::make_unique<State>(std::move(*db), options, *has_tables);
    return Journal(std::move(state));
}

const fs::path& Journal::path() const { return state_->db.path(); }

Result<ActionId> Journal::record_intent(const ActionIntent& intent) {
    // Needs no database, so a malformed intent is refused before the lock is taken.
    if (auto checked = check_intent(intent); !checked) return fail(checked.error());
    std::lock_guard lock(state_->mutex);
    const sqlite::Database& db = state_->db;
    if (state_->options.read_only) return fail(read_only_error(db));
    return write_transaction(db, Sync::full, [&]() -> Result<ActionId> {
        if (auto inserted = insert_intent(db, intent); !inserted) return fail(inserted.error());
        // Read under the mutex and inside the transaction, so no other insert on this connection
        // can replace the id first.
        return db.last_insert_id();
    });
}

Result<void> Journal::record_outcome(ActionId action, const ActionOutcome& outcome) {
    std::lock_guard lock(state_->mutex);
    const sqlite::Database& db = state_->db;
    if (state_->options.read_only) return fail(read_only_error(db));
    return write_transaction(db, Sync::normal,
                             [&] { return journal_rows::insert_outcome(db, action, outcome); });
}

Result<std::vector<JournalEntry>> Journal::open_actions(std::string_view broker,
                                                        std::string_view account) const {
    std::lock_guard lock(state_->mutex);
    // Without the tables the query itself would fail, so an unprepared file is answered here.
    if (!state_->has_tables) return std::vector<JournalEntry>{};
    return read_entries(state_->db, kOpenActionsOfAccount,
                        [&](sqlite::Statement& s) { s.bind(1, broker).bind(2, account); });
}

Result<std::vector<JournalEntry>> Journal::actions(const ActionQuery& query) const {
    std::lock_guard lock(state_->mutex);
    if (!state_->has_tables) return std::vector<JournalEntry>{};
    // A filter bound as NULL drops out, so an empty query selects everything. The time bound is
    // inclusive and the symbol ignores ASCII case: aapl finds AAPL.
    return read_entries(
        state_->db, "(?1 IS NULL OR time_ms >= ?1) AND (?2 IS NULL OR symbol = ?2 COLLATE NOCASE)",
        [&](sqlite::Statement& s) { s.bind(1, query.since_ms).bind(2, query.symbol); });
}

Result<std::vector<JournalEntry>> Journal::recent_actions(std::string_view broker,
                                                          std::string_view account,
                                                          std::int64_t since_ms) const {
    std::lock_guard lock(state_->mutex);
    if (!state_->has_tables) return std::vector<JournalEntry>{};
    return read_entries(
        state_->db, "broker = ?1 AND account = ?2 AND time_ms >= ?3",
        [&](sqlite::Statement& s) { s.bind(1, broker).bind(2, account).bind(3, since_ms); });
}

Result<std::vector<Reconciled>> Journal::reconcile(std::string_view broker,
                                                   std::string_view account,
                                                   const BrokerOrderList& broker_orders) {
    std::lock_guard lock(state_->mutex);
    const sqlite::Database& db = state_->db;
    if (state_->options.read_only) return fail(read_only_error(db));
    return write_transaction(db, Sync::normal, [&]() -> Result<std::vector<Reconciled>> {
        // Loads directly instead of through read_entries, whose own BEGIN would fail inside this
        // transaction. Reading under the write lock means a second process sees the outcomes the
        // first one recorded.
        auto open = journal_rows::load(db, kOpenActionsOfAccount, [&](sqlite::Statement& s) {
            s.bind(1, broker).bind(2, account);
        });
        if (!open) return fail(open.error());
        // Qualified because the member function of the same name hides the free one.
        std::vector<Reconciled> found = trading::reconcile(*open, broker_orders);
        for (const Reconciled& finding : found) {
            // One failed insert rolls back the findings before it too, so the caller never gets an
            // error with half of them recorded.
            if (auto recorded = journal_rows::insert_outcome(db, finding.action, finding.outcome);
                !recorded) {
                return fail(recorded.error());
            }
        }
        return found;
    });
}

Result<bool> Journal::record_fill(const FillReport& fill) {
    // NaN would slip past the comparison with zero, hence the separate finite checks.
    if (fill.order_id.empty() || !std::isfinite(fill.filled_quantity) ||
        fill.filled_quantity <= 0 || !std::isfinite(fill.average_price)) {
        return fail(Error::invalid_input(
            "a fill names its order and a filled quantity above zero at a finite price"));
    }
    std::lock_guard lock(state_->mutex);
    const sqlite::Database& db = state_->db;
    if (state_->options.read_only) return fail(read_only_error(db));
    return write_transaction(db, Sync::normal, [&] { return journal_rows::insert_fill(db, fill); });
}

Result<void> Journal::halt(std::int64_t since_ms, std::string_view reason) {
    std::lock_guard lock(state_->mutex);
    const sqlite::Database& db = state_->db;
    if (state_->options.read_only) return fail(read_only_error(db));
    return write_transaction(db, Sync::full, [&]() -> Result<void> {
        auto current = journal_rows::current_halt(db);
        if (!current) return fail(current.error());
        // Looked up and written under one write lock, so of two processes halting at once only the
        // first adds a row. The second still succeeds, and its time and reason are dropped.
        if (*current) return {};
        return journal_rows::insert_halt_change(db, since_ms, true, reason);
    });
}

Result<void> Journal::resume(std::int64_t time_ms) {
    std::lock_guard lock(state_->mutex);
    const sqlite::Database& db = state_->db;
    if (state_->options.read_only) return fail(read_only_error(db));
    return write_transaction(db, Sync::full, [&]() -> Result<void> {
        auto current = journal_rows::current_halt(db);
        if (!current) return fail(current.error());
        // Resuming when nothing is halted succeeds without adding a row.
        if (!*current) return {};
        return journal_rows::insert_halt_change(db, time_ms, false, {});
    });
}

Result<std::optional<Halt>> Journal::halted() const {
    std::lock_guard lock(state_->mutex);
    if (!state_->has_tables) return std::optional<Halt>{};
    // Asked of the database on each call rather than remembered, so a halt set by another process
    // shows.
    return journal_rows::current_halt(state_->db);
}

}  // namespace tarnwick::trading
