// The journal database in a temporary folder: private permissions, what goes in comes back,
// which actions are open or recent, fills kept once, the halt across connections, several
// writers at once, and the files it refuses.
#include "trading/journal.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/case_name.hpp"
#include "trading/journal_request.hpp"

namespace tarnwick::trading {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder, and with it its own database. Tests that need several
// connections call open more than once on the same path.
class JournalFiles : public testing::Test {
protected:
    // The process id and test name keep parallel runs apart. The folder is removed first because
    // an earlier run that was killed may have left one under the same id. A parameterized test's
    // name contains a slash, so the path can be more than one level deep, which create_directories
    // handles.
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("tarnwick-journal-" + std::to_string(getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Uses EXPECT because the fatal ASSERT macros only work in functions that return void. The
    // journal is moved out of the result, so the caller owns the connection and decides when it
    // closes.
    Journal open(const fs::path& path) {
        auto journal = Journal::open(path);
        EXPECT_TRUE(journal.has_value()) << journal.error().display();
        return std::move(*journal);
    }
    // A further call makes another connection to the same file and not a handle to the first,
    // which is how the tests below stand in for a second process.
    Journal open() { return open(path()); }
    fs::path path() const { return dir_ / "journal.db"; }

    fs::path dir_;
};

// The mask keeps the permission bits together with setuid, setgid and sticky, and drops the file
// type that st_mode also carries. An unexpected special bit would therefore fail the comparison
// too.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// A limit buy whose intent fields and request JSON agree. The parameters are copied into the
// request first and moved into the intent afterwards; the other way round, the request would be
// built from moved-from strings.
ActionIntent buy_intent(std::int64_t time_ms, std::string client_order_id,
                        std::string symbol = "AAPL", std::string account = "A1") {
    OrderRequest request;
    request.symbol = symbol;
    request.quantity = 10;
    request.type = OrderType::limit;
    request.limit_price = 190.5;
    request.client_order_id = client_order_id;
    request.account_id = account;
    ActionIntent intent;
    intent.time_ms = time_ms;
    intent.broker = "dxtrade";
    intent.account = std::move(account);
    intent.kind = ActionKind::buy;
    intent.symbol = std::move(symbol);
    intent.client_order_id = std::move(client_order_id);
    intent.request_json = request_json(request);
    // Line breaks, a dash and curly quotes outside ASCII show that the preview text survives
    // storage unchanged.
    intent.preview = "Order:    BUY 10 AAPL LIMIT 190.5 — “quoted”\nAccount:  A1\n";
    return intent;
}

ActionOutcome outcome(std::int64_t time_ms, ActionState state,
                      std::optional<std::string> order_id = std::nullopt) {
    ActionOutcome o;
    o.time_ms = time_ms;
    o.state = state;
    o.order_id = std::move(order_id);
    return o;
}

// Writes the intent first, because an outcome can only be attached to an action id the journal has
// given out. The outcomes follow in the order listed, which need not be the order of their times.
ActionId record(Journal& journal, const ActionIntent& intent,
                const std::vector<ActionOutcome>& outcomes = {}) {
    auto id = journal.record_intent(intent);
    EXPECT_TRUE(id.has_value()) << id.error().display();
    for (const ActionOutcome& o : outcomes) {
        auto recorded = journal.record_outcome(*id, o);
        EXPECT_TRUE(recorded.has_value()) << recorded.error().display();
    }
    return *id;
}

// Reduces a query's result to names that are easy to compare, keeping the order of the rows. A
// failed query is reported by the EXPECT and then yields an empty list, so the helper itself does
// not read a missing value.
std::vector<std::string> client_order_ids(const Result<std::vector<JournalEntry>>& entries) {
    EXPECT_TRUE(entries.has_value()) << entries.error().display();
    std::vector<std::string> ids;
    for (const JournalEntry& entry : entries.value_or(std::vector<JournalEntry>{})) {
        ids.push_back(entry.intent.client_order_id);
    }
    return ids;
}

// The quantity and average are totals for the order so far, not the size and price of the latest
// execution. The time is the same for all reports, so tests that send several tell them apart by
// quantity.
FillReport fill_report(std::string order_id, double filled, double average) {
    FillReport fill;
    fill.time_ms = 5'000;
    fill.broker = "dxtrade";
    fill.account = "A1";
    fill.order_id = std::move(order_id);
    fill.symbol = "AAPL";
    fill.filled_quantity = filled;
    fill.average_price = average;
    return fill;
}

// Private permissions must come from the journal itself, whatever the process would otherwise
// create.
TEST_F(JournalFiles, CreatesAPrivateFolderAndFileWhateverTheUmask) {
    // With a umask of zero nothing is masked off, so a file created with ordinary modes would be
    // open to everyone. The umask belongs to the whole process and is put back after the block.
    const mode_t old_umask = ::umask(0);
    fs::create_directories(dir_ / "state");
    // Set explicitly, because under the zero umask the folder was just created as 0777.
    fs::permissions(dir_ / "state", fs::perms(0755));
    const fs::path path = dir_ / "state" / "tarnwick" / "deeper" / "journal.db";
    {
        Journal journal = open(path);
        // The write makes sure there is a WAL file to look at. The checks sit inside the block
        // because SQLite normally deletes that file when the last connection closes.
        record(journal, buy_intent(1, "C-1"));
        EXPECT_EQ(mode_of(path.parent_path()), 0700u);
        // Both missing levels, tarnwick and deeper, have to be private, not just the folder that
        // holds the file.
        EXPECT_EQ(mode_of(path.parent_path().parent_path()), 0700u);
        EXPECT_EQ(mode_of(path), 0600u);
        // SQLite gives its WAL and shared-memory files the database file's permissions.
        EXPECT_EQ(mode_of(fs::path(path.string() + "-wal")), 0600u);
    }
    ::umask(old_umask);
    EXPECT_EQ(mode_of(dir_ / "state"), 0755u) << "an existing folder keeps its permissions";
}

// Compares the whole entry, so a field that is lost or altered on the way through the database
// shows up here.
TEST_F(JournalFiles, IntentsAndOutcomesComeBackAsRecorded) {
    Journal journal = open();
    const ActionIntent intent = buy_intent(1'000, "C-1");
    ActionOutcome partial = outcome(1'300, ActionState::partially_filled, "501");
    partial.filled_quantity = 4;
    partial.average_price = 190.25;
    ActionOutcome filled = outcome(1'400, ActionState::filled, "501");
    filled.filled_quantity = 10;
    filled.average_price = 190.4;
    // Carries neither an order id nor a quantity. It must come back with those absent, not filled
    // in from the outcomes before it.
    ActionOutcome reconciled = outcome(9'000, ActionState::filled);
    reconciled.source = OutcomeSource::reconciliation;
    // Covers outcomes with and without an order id, quantity and price, and from both sources. The
    // order given here is the order expected back.
    const std::vector<ActionOutcome> outcomes = {outcome(1'100, ActionState::sent),
                                                 outcome(1'200, ActionState::working, "501"),
                                                 partial, filled, reconciled};
    const ActionId id = record(journal, intent, outcomes);

    auto entries = journal.actions({});
    ASSERT_TRUE(entries.has_value()) << entries.error().display();
    ASSERT_EQ(entries->size(), 1u);
    JournalEntry expected;
    expected.id = id;
    expected.intent = intent;
    expected.intent.order_id = "501";  // learnt from the first outcome that named it
    expected.outcomes = outcomes;
    EXPECT_EQ(entries->front(), expected);
    EXPECT_EQ(entries->front().state(), ActionState::filled);
    EXPECT_FALSE(entries->front().open());
}

// For a cancel, the order id in the intent is its target. An outcome that names another order,
// here 78, must not replace the recorded 77; an id is learnt from outcomes only where the intent
// had none.
TEST_F(JournalFiles, ACancelKeepsTheOrderItCancelled) {
    Journal journal = open();
    ActionIntent cancel;
    cancel.time_ms = 1;
    cancel.broker = "ibkr";
    cancel.account = "DU1";
    cancel.kind = ActionKind::cancel_all;
    cancel.symbol = "MSFT";
    cancel.order_id = "77";
    CancelRequest request;
    request.account_id = "DU1";
    request.order_id = "77";
    cancel.request_json = request_json(request);
    const ActionId id = record(journal, cancel, {outcome(2, ActionState::cancelled, "78")});
    auto entries = journal.actions({});
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ(entries->front().id, id);
    EXPECT_EQ(entries->front().intent.order_id, "77");
    // Compared as text, which pins the order of the keys and shows that an unset limit is written
    // as null instead of being left out.
    EXPECT_EQ(entries->front().intent.request_json,
              R"({"account_id":"DU1","order_id":"77","answer_limit_ms":null})");
}

// A buy is found again by its client order id and a cancel by its target, and both need the
// broker's name. An intent lacking what its kind needs is refused before it is stored.
TEST_F(JournalFiles, RefusesIntentsThatCouldNotBeMatchedLater) {
    Journal journal = open();
    ActionIntent no_client_order_id = buy_intent(1, "");
    ActionIntent cancel_without_target = buy_intent(1, "");
    cancel_without_target.kind = ActionKind::cancel;
    ActionIntent no_broker = buy_intent(1, "C-1");
    no_broker.broker.clear();
    for (const ActionIntent& intent : {no_client_order_id, cancel_without_target, no_broker}) {
        auto id = journal.record_intent(intent);
        ASSERT_FALSE(id.has_value());
        EXPECT_EQ(id.error().kind(), Error::Kind::InvalidInput);
    }
    // No action has been recorded, so id 42 belongs to nothing. The outcome is refused instead of
    // being kept without an action.
    auto unknown_action = journal.record_outcome(42, outcome(1, ActionState::sent));
    ASSERT_FALSE(unknown_action.has_value());
    EXPECT_EQ(unknown_action.error().kind(), Error::Kind::InvalidInput);
    // The refusals left no partial rows behind.
    EXPECT_TRUE(journal.actions({})->empty());
}

// One action for each way of being open or closed, plus one under another account and one under
// another broker, which must not appear. Having no outcome counts as open: the order may have been
// sent before the process stopped.
TEST_F(JournalFiles, OpenActionsAreTheAccountsActionsWithoutAFinalOutcome) {
    Journal journal = open();
    record(journal, buy_intent(1, "unknown"), {outcome(2, ActionState::unknown)});
    record(journal, buy_intent(3, "filled"),
           {outcome(4, ActionState::working, "9"), outcome(5, ActionState::filled)});
    record(journal, buy_intent(6, "working"), {outcome(7, ActionState::working, "10")});
    record(journal, buy_intent(8, "refused"), {outcome(9, ActionState::refused)});
    record(journal, buy_intent(10, "no outcome yet"));
    record(journal, buy_intent(11, "other account", "AAPL", "A2"));
    ActionIntent other_broker = buy_intent(12, "other broker");
    other_broker.broker = "ibkr";
    record(journal, other_broker);
    // A late stale update after the fill does not reopen it.
    record(journal, buy_intent(0, "filled then working"),
           {outcome(13, ActionState::filled), outcome(14, ActionState::working)});

    // "filled then working" has time 0, so it would come first if the later outcome had reopened
    // it. A final outcome therefore decides the matter even when it is not the last one recorded.
    EXPECT_EQ(client_order_ids(journal.open_actions("dxtrade", "A1")),
              (std::vector<std::string>{"unknown", "working", "no outcome yet"}));
}

// Recorded out of time order on purpose, so a list in insertion order would fail. With no filter
// the list spans accounts.
TEST_F(JournalFiles, ListsBySinceAndSymbolOldestFirst) {
    Journal journal = open();
    record(journal, buy_intent(300, "late AAPL"));
    record(journal, buy_intent(100, "early AAPL"));
    record(journal, buy_intent(200, "MSFT", "MSFT"));
    record(journal, buy_intent(250, "other account", "aapl", "A2"));

    EXPECT_EQ(client_order_ids(journal.actions({})),
              (std::vector<std::string>{"early AAPL", "MSFT", "other account", "late AAPL"}));
    // The start time is inclusive: the action at exactly 200 is listed, the one at 100 is not.
    EXPECT_EQ(client_order_ids(journal.actions({200, std::nullopt})),
              (std::vector<std::string>{"MSFT", "other account", "late AAPL"}));
    // Symbols match whatever their case. The intent stored as lower-case "aapl" is found by
    // "AAPL", and below both spellings are found by "Aapl".
    EXPECT_EQ(client_order_ids(journal.actions({std::nullopt, "AAPL"})),
              (std::vector<std::string>{"early AAPL", "other account", "late AAPL"}));
    // Both filters apply together. From 250 on, the actions at 250 and 300 remain, and both are in
    // the wanted symbol.
    EXPECT_EQ(client_order_ids(journal.actions({250, "Aapl"})),
              (std::vector<std::string>{"other account", "late AAPL"}));
    // One past the newest action, at 300, gives an empty list and not an error.
    EXPECT_TRUE(client_order_ids(journal.actions({301, std::nullopt})).empty());
}

// Unlike open_actions, this keeps finished actions such as the refused and the filled one. The
// limit of 200 is inclusive, and the action of account A2 is left out although it is recent
// enough.
TEST_F(JournalFiles, RecentActionsIncludeEveryOutcomeOfTheAccount) {
    Journal journal = open();
    record(journal, buy_intent(100, "too old"));
    record(journal, buy_intent(200, "refused"), {outcome(201, ActionState::refused)});
    record(journal, buy_intent(300, "filled"), {outcome(301, ActionState::filled)});
    record(journal, buy_intent(400, "other account", "AAPL", "A2"));
    EXPECT_EQ(client_order_ids(journal.recent_actions("dxtrade", "A1", 200)),
              (std::vector<std::string>{"refused", "filled"}));
}

// record_fill returns true when the report was new and false when it added nothing. Since reports
// carry totals, a report whose quantity is not above the last one recorded for the order is
// nothing new.
TEST_F(JournalFiles, KeepsEachFillOnceAndLinksItToItsAction) {
    Journal journal = open();
    const ActionId id = record(journal, buy_intent(1, "C-1"), {outcome(2, ActionState::sent)});
    FillReport first = fill_report("501", 4, 100.0);
    // Only this report names the client order id. It ties order 501 to the action, so the later
    // reports can be linked by order id alone.
    first.client_order_id = "C-1";
    EXPECT_EQ(journal.record_fill(first), true);
    EXPECT_EQ(journal.record_fill(first), false) << "the same update seen again";
    // 4 at 100 and then 6 at 102.5 average 101.5 over 10.
    EXPECT_EQ(journal.record_fill(fill_report("501", 10, 101.5)), true);
    // Six filled is less than the ten already known, so the report is late and must not add a fill
    // or lower the total.
    EXPECT_EQ(journal.record_fill(fill_report("501", 6, 101.0)), false) << "an older update";
    // Fills of orders placed elsewhere are kept as well, but they are not attached to this action,
    // as its list of fills below shows.
    EXPECT_EQ(journal.record_fill(fill_report("999", 1, 50.0)), true) << "an order not ours";

    auto entries = journal.actions({});
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ(entries->front().id, id);
    EXPECT_EQ(entries->front().intent.order_id, "501") << "learnt from the fill";
    // A recorded fill holds its own share first and the running total after it. The second one is
    // the difference of two reports: 10 at 101.5 is 1015, less 4 at 100 is 615, which over 6 gives
    // 102.5.
    EXPECT_EQ(entries->front().fills,
              (std::vector<RecordedFill>{{5'000, "501", 4, 100.0, 4, 100.0},
                                         {5'000, "501", 6, 102.5, 10, 101.5}}));
    // Without an order id a fill could not be compared with earlier reports, so it is an input
    // error and not a false.
    auto refused = journal.record_fill(fill_report("", 1, 1.0));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), Error::Kind::InvalidInput);
}

// Two layers are unwrapped: the result says whether the question could be answered, and the
// optional inside says whether trading is halted. A failed read is reported by the EXPECT and then
// looks like no halt.
std::optional<Halt> halt_in(const Journal& journal) {
    auto halt = journal.halted();
    EXPECT_TRUE(halt.has_value()) << halt.error().display();
    return halt.value_or(std::nullopt);
}

// The halt is read from the file, so one connection sees at once what another has written. Nothing
// here reopens a journal to notice a change.
TEST_F(JournalFiles, HaltHoldsAcrossConnectionsUntilResumed) {
    Journal first = open();
    Journal second = open();
    EXPECT_EQ(halt_in(second), std::nullopt);
    ASSERT_TRUE(first.halt(1'000, "kill switch").has_value());
    // Halting twice succeeds, but the first time and reason stay, as they say when and why trading
    // stopped.
    ASSERT_TRUE(second.halt(2'000, "pressed again").has_value());
    EXPECT_EQ(halt_in(second), (Halt{1'000, "kill switch"}))
        << "a halt while halted keeps the first";
    ASSERT_TRUE(second.resume(3'000).has_value());
    EXPECT_EQ(halt_in(first), std::nullopt);
    // After a resume the slate is clear, and a new halt brings its own time and reason. The third
    // connection opened below finds it already in force.
    ASSERT_TRUE(first.halt(4'000, "again").has_value());
    EXPECT_EQ(halt_in(open()), (Halt{4'000, "again"}));
}

// Covers two kinds of contention: threads a and b share one Journal object, while c writes to the
// same file through its own connection. A busy database must not surface as an error to any of
// them.
TEST_F(JournalFiles, ConnectionsAndThreadsWriteAtOnce) {
    Journal shared = open();
    Journal other = open();
    constexpr int kPerWriter = 40;
    // The prefix keeps client order ids distinct between writers. A failed ASSERT only leaves this
    // lambda, so that thread stops early and the count at the end falls short.
    auto write = [](Journal& journal, std::string prefix) {
        for (int i = 0; i < kPerWriter; ++i) {
            auto id = journal.record_intent(buy_intent(i, prefix + std::to_string(i)));
            ASSERT_TRUE(id.has_value()) << id.error().display();
            ASSERT_TRUE(journal.record_outcome(*id, outcome(i, ActionState::sent)).has_value());
        }
    };
    std::thread a([&] { write(shared, "a"); });
    std::thread b([&] { write(shared, "b"); });
    std::thread c([&] { write(other, "c"); });
    // The threads hold references to locals of this test, and the count is only meaningful once
    // they have finished, so all three are joined before anything is read.
    a.join();
    b.join();
    c.join();
    auto seen_by_other = other.actions({});
    ASSERT_TRUE(seen_by_other.has_value());
    // Three writers with 40 actions apiece make 120, read through the connection that wrote only
    // 40 of them.
    EXPECT_EQ(seen_by_other->size(), 3u * kPerWriter);
    // Exactly one outcome per action shows that none was lost or attached to another writer's
    // action.
    for (const JournalEntry& entry : *seen_by_other) EXPECT_EQ(entry.outcomes.size(), 1u);
}

// Journal::reconcile takes the open actions of the account, judges them against the list and
// stores what it finds. The stored finding is what makes a second run come out empty.
TEST_F(JournalFiles, ReconcilingRecordsEachFindingOnce) {
    Journal journal = open();
    const ActionId id = record(journal, buy_intent(1, "C-1"), {outcome(2, ActionState::unknown)});
    Order order;
    order.orderId = "501";
    order.clientOrderId = "C-1";
    order.status = "WORKING";
    BrokerOrderList broker;
    broker.orders = {order};
    broker.listed_at_ms = 100'000;
    auto first = journal.reconcile("dxtrade", "A1", broker);
    ASSERT_TRUE(first.has_value()) << first.error().display();
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ(first->front().action, id);
    // A fresh connection stands in for the other process. It reads found_working from the file, so
    // the same working order is no longer news.
    auto second = open().reconcile("dxtrade", "A1", broker);
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(second->empty()) << "another process reconciling the same list finds it known";
    auto open_now = journal.open_actions("dxtrade", "A1");
    // Found working is not a final state. The action stays open and can still be reconciled to a
    // fill or a cancellation later.
    ASSERT_EQ(open_now->size(), 1u);
    EXPECT_EQ(open_now->front().state(), ActionState::found_working);
    // The id the broker gave is learnt from the finding, so later lists can be matched by it.
    EXPECT_EQ(open_now->front().intent.order_id, "501");
}

// Sets up the file at `path` that the journal is then opened on.
using Preparation = void (*)(const fs::path& path);

// Goes to SQLite directly, to make files the journal itself would not write. It returns void
// because ASSERT needs that. The connection is closed before the journal opens the file.
void sql(const fs::path& path, const char* statements) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, statements, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// A way to spoil the file and the part of the message that must name what is wrong with it.
struct RefusedFile {
    std::string name;
    // A plain function pointer, so the lambdas in the table cannot capture anything and get the
    // path as an argument.
    Preparation prepare;
    std::string message;
};

// JournalFiles is an ordinary fixture, so the parameter comes from the separate interface class.
// TestWithParam would bring in a second testing::Test base.
class RefusedFiles : public JournalFiles, public testing::WithParamInterface<RefusedFile> {};

TEST_P(RefusedFiles, SayWhatTheFileIs) {
    GetParam().prepare(path());
    // The same file is opened for writing and then read-only. The second refusal has to give the
    // same reason, so the first attempt must not have turned the file into something else.
    for (const bool read_only : {false, true}) {
        JournalOptions options;
        options.read_only = read_only;
        auto journal = Journal::open(path(), options);
        ASSERT_FALSE(journal.has_value());
        const std::string text = journal.error().display();
        // The message begins by naming the file, because the reason alone would not tell which
        // file to look at.
        EXPECT_NE(text.find("journal " + path().string() + ": "), std::string::npos) << text;
        EXPECT_NE(text.find(GetParam().message), std::string::npos) << text;
    }
}

// The three files fail at different depths: not SQLite at all, SQLite without the journal's mark,
// and a journal with a schema number above the supported one. For the last, a real journal is
// created and closed at once, and then its version is raised to 2.
INSTANTIATE_TEST_SUITE_P(
    Files, RefusedFiles,
    testing::Values(
        RefusedFile{"text", [](const fs::path& p) { std::ofstream(p) << std::string(600, 'x'); },
                    "file is not a database"},
        RefusedFile{"another program's database",
                    [](const fs::path& p) { sql(p, "CREATE TABLE notes (text TEXT)"); },
                    "another program's SQLite database, not a journal"},
        RefusedFile{"a newer schema",
                    [](const fs::path& p) {
                        (void)Journal::open(p);
                        sql(p, "PRAGMA user_version = 2");
                    },
                    "written by a newer version (schema 2; this one reads up to 1)"}),
    testing_support::named_by([](const RefusedFile& f) { return f.name; }));

// Goes through a missing file, an empty one and a real journal. Reading must work where there is
// something to read and must leave the disk as it was.
TEST_F(JournalFiles, ReadOnlyCreatesNothingAndChangesNothing) {
    JournalOptions read_only;
    read_only.read_only = true;
    // A read-only open of a missing file fails. Creating it would be a write, and an empty answer
    // would hide a wrong path.
    EXPECT_FALSE(Journal::open(path(), read_only).has_value());
    EXPECT_FALSE(fs::exists(path()));

    std::ofstream(path()).close();  // what a writer killed before setting the file up leaves
    auto empty = Journal::open(path(), read_only);
    ASSERT_TRUE(empty.has_value()) << empty.error().display();
    EXPECT_TRUE(empty->actions({})->empty());
    EXPECT_EQ(halt_in(*empty), std::nullopt);
    // Still zero bytes after opening and two queries, so no schema or header was written to answer
    // them.
    EXPECT_EQ(fs::file_size(path()), 0u);

    // The writer opens the same empty file and sets it up, which shows that such a leftover does
    // not block later use.
    Journal writer = open();
    record(writer, buy_intent(1, "C-1"));
    auto reader = Journal::open(path(), read_only);
    ASSERT_TRUE(reader.has_value()) << reader.error().display();
    EXPECT_EQ(client_order_ids(reader->actions({})), std::vector<std::string>{"C-1"});
    // The open succeeds and the write is what fails, with a message that gives the reason in words
    // instead of a bare database error.
    auto refused = reader->record_intent(buy_intent(2, "C-2"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().display().find("opened read-only"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::trading
