// tarnwick-cli journal as a process, on a journal written through the API into a temporary
// XDG state folder: the text and the JSON, --since (local midnight, in New York here), --symbol,
// bad input, a missing and an unreadable journal, and the schema answering sqlite3 queries.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/integration/journal/process.hpp"
#include "trading/journal.hpp"
#include "trading/journal_request.hpp"

namespace {

using namespace tarnwick;
using namespace tarnwick::trading;
using journal_test::fs::path;

// New York times of the scenario (EST, UTC-5).
constexpr std::int64_t k0303At1500 = 1741032000000;
// One second before the midnight below; the scenario adds 999 ms to reach 23:59:59.999, the last
// millisecond of 3 March in New York.
constexpr std::int64_t k0303At235959 = 1741064399000;
// 05:00 UTC, so a day boundary taken in UTC would put actions on the wrong side of --since
// 2025-03-04.
constexpr std::int64_t k0304AtMidnight = 1741064400000;
constexpr std::int64_t k0304At0800 = 1741093200000;
constexpr std::int64_t k0304At0930 = 1741098600000;

// Gives each test its own folder holding a home, a config and, once something writes it, a
// journal. Helpers record through the API, and cli() then runs the real program on the same
// folder. The process id and test name in the path keep tests running side by side apart.
class JournalCommand : public testing::Test {
protected:
    // Creates the config folder but not the state folder, because some tests check that the
    // command leaves a missing journal missing.
    void SetUp() override {
        dir_ = journal_test::fs::temp_directory_path() /
               ("tarnwick-journal-cli-" + std::to_string(getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left by an earlier process with the same id could hold a journal, and the
        // expected action ids count from 1.
        journal_test::fs::remove_all(dir_);
        journal_test::fs::create_directories(dir_ / "home" / ".config" / "tarnwick");
        // The temporary stream closes at the end of this statement, so the config is on disk
        // before a command starts.
        std::ofstream(dir_ / "home" / ".config" / "tarnwick" / "config.toml")
            << "[broker]\nbase_url = \"https://127.0.0.1:9\"\n";
    }
    void TearDown() override { journal_test::fs::remove_all(dir_); }

    // Must agree with the XDG_STATE_HOME that cli() passes: the program adds tarnwick/journal.db
    // to it by itself.
    path journal_file() const { return dir_ / "state" / "tarnwick" / "journal.db"; }

    // The caller owns the returned Journal. The tests let it go out of scope before they start the
    // command, so the reader works on what a finished writer left.
    Journal journal() {
        auto opened = Journal::open(journal_file());
        EXPECT_TRUE(opened.has_value()) << opened.error().display();
        return std::move(*opened);
    }

    // Puts the program's path in front of the arguments and fixes the environment. TZ makes the
    // printed times and the meaning of a --since date independent of the machine's own zone.
    journal_test::Run cli(std::vector<std::string> args) {
        args.insert(args.begin(), TARNWICK_CLI);
        return journal_test::run(
            args,
            {"HOME=" + (dir_ / "home").string(), "XDG_STATE_HOME=" + (dir_ / "state").string(),
             "TZ=America/New_York", "TARNWICK_KEYRING=@s", "PATH=/usr/bin:/bin"},
            dir_);
    }

    // Four actions of two days, recorded out of time order.
    void write_scenario() {
        Journal j = journal();
        // Ids follow the order of recording: buy 1, sell 2, cancel 3, close 4. By time the order
        // is 1, 3, 2, 4, so a listing sorted by id fails the tests.
        const ActionId buy =
            intent(j, k0303At1500, ActionKind::buy, "AAPL", "C-1", order(Side::buy, 10, 190.5));
        outcome(j, buy, k0303At1500 + 200, ActionState::sent);
        // Brings in order id 501, which the fills below carry, so it is recorded before them.
        outcome(j, buy, k0303At1500 + 450, ActionState::working, "501");
        // Both reports are running totals. The journal has to derive the second execution: 10 - 4
        // = 6 shares at (10 * 190.4 - 4 * 190.25) / 6 = 190.5, which is what the text and JSON
        // tests expect.
        fill(j, "501", k0303At1500 + 1'000, 4, 190.25);
        fill(j, "501", k0303At1500 + 2'000, 10, 190.4);
        // Built by hand because outcome() has no parameters for the filled quantity and average
        // price.
        ActionOutcome filled = make_outcome(k0303At1500 + 2'010, ActionState::filled, "501");
        filled.filled_quantity = 10;
        filled.average_price = 190.4;
        ASSERT_TRUE(j.record_outcome(buy, filled).has_value());

        // Exactly midnight, the first instant that --since 2025-03-04 must include. Without a
        // limit price, order() makes it a market order.
        const ActionId sell =
            intent(j, k0304AtMidnight, ActionKind::sell, "AAPL", "C-2", order(Side::sell, 5));
        outcome(j, sell, k0304AtMidnight + 50, ActionState::not_sent, std::nullopt,
                "Connection refused");

        CancelRequest cancel;
        cancel.account_id = "A1";
        cancel.order_id = "502";
        // Recorded after the sell but timed 1 ms before it, on the previous day. The empty client
        // order id must come out as null in JSON and be left out of the text.
        ActionIntent cancel_intent =
            base_intent(k0303At235959 + 999, ActionKind::cancel, "MSFT", "");
        cancel_intent.order_id = "502";
        cancel_intent.request_json = request_json(cancel);
        const ActionId cancelled = record(j, cancel_intent);
        // Falls on the day after its action, so the text has to print this outcome with its full
        // date instead of the time alone.
        outcome(j, cancelled, k0304AtMidnight + 300, ActionState::unknown, std::nullopt,
                "HTTP error: HTTP 502");
        // A later answer replaces the unknown state: the last outcome decides, and its source
        // shows up as "(reconciliation)" in the text.
        ActionOutcome reconciled = make_outcome(k0304At0800, ActionState::cancelled, "502");
        reconciled.source = OutcomeSource::reconciliation;
        ASSERT_TRUE(j.record_outcome(cancelled, reconciled).has_value());

        PositionClose close;
        close.position_code = "P-9";
        close.symbol = "TSLA";
        close.client_order_id = "C-4";
        ActionIntent close_intent =
            base_intent(k0304At0930 + 123, ActionKind::close, "TSLA", "C-4");
        close_intent.request_json = request_json(close);
        const ActionId refused = record(j, close_intent);
        outcome(j, refused, k0304At0930 + 130, ActionState::refused, std::nullopt,
                "the daily loss limit is reached\x1b[2J");
    }

    // The presence of a limit price selects the order type, so the two can't disagree. The client
    // order id is left for intent() to fill in.
    static OrderRequest order(Side side, double quantity,
                              std::optional<double> limit = std::nullopt) {
        OrderRequest request;
        request.symbol = "AAPL";
        request.side = side;
        request.quantity = quantity;
        request.type = limit ? OrderType::limit : OrderType::market;
        request.limit_price = limit;
        return request;
    }

    // Fills what the scenario's actions have in common. The caller still has to set request_json,
    // and order_id where the action concerns an existing order.
    static ActionIntent base_intent(std::int64_t time_ms, ActionKind kind, std::string symbol,
                                    std::string client_order_id) {
        ActionIntent intent;
        intent.time_ms = time_ms;
        intent.broker = "dxtrade";
        intent.account = "A1";
        intent.kind = kind;
        intent.symbol = std::move(symbol);
        intent.client_order_id = std::move(client_order_id);
        intent.preview = "Order:    the preview\n";
        return intent;
    }

    // A failed write is reported here and yields id 0, so the helper can still return a value; the
    // checks that follow then fail too.
    static ActionId record(Journal& j, const ActionIntent& intent) {
        auto id = j.record_intent(intent);
        EXPECT_TRUE(id.has_value()) << id.error().display();
        return id.value_or(0);
    }

    static ActionId intent(Journal& j, std::int64_t time_ms, ActionKind kind, std::string symbol,
                           std::string client_order_id, OrderRequest request) {
        // The id goes into both the request and the intent. This copy has to come before the move
        // below, which empties the parameter.
        request.client_order_id = client_order_id;
        ActionIntent intent =
            base_intent(time_ms, kind, std::move(symbol), std::move(client_order_id));
        intent.request_json = request_json(request);
        return record(j, intent);
    }

    // Leaves the source at its default, which the JSON shows as "action", and the filled quantity
    // and average price unset, shown as null.
    static ActionOutcome make_outcome(std::int64_t time_ms, ActionState state,
                                      std::optional<std::string> order_id = std::nullopt,
                                      std::optional<std::string> reason = std::nullopt) {
        ActionOutcome o;
        o.time_ms = time_ms;
        o.state = state;
        o.order_id = std::move(order_id);
        o.reason = std::move(reason);
        return o;
    }

    static void outcome(Journal& j, ActionId id, std::int64_t time_ms, ActionState state,
                        std::optional<std::string> order_id = std::nullopt,
                        std::optional<std::string> reason = std::nullopt) {
        auto recorded = j.record_outcome(
            id, make_outcome(time_ms, state, std::move(order_id), std::move(reason)));
        EXPECT_TRUE(recorded.has_value()) << recorded.error().display();
    }

    // The report names no action: broker, account and order id are all the journal has to find one
    // by, so they repeat the values of base_intent(). The filled and average arguments cover the
    // order so far, not the single execution.
    static void fill(Journal& j, std::string order_id, std::int64_t time_ms, double filled,
                     double average) {
        FillReport report;
        report.time_ms = time_ms;
        report.broker = "dxtrade";
        report.account = "A1";
        report.order_id = std::move(order_id);
        report.filled_quantity = filled;
        report.average_price = average;
        EXPECT_EQ(j.record_fill(report), true);
    }

    path dir_;
};

// Pins the whole output, character by character. Actions are sorted by their own time, and within
// an action the fills are merged with the outcomes by time.
TEST_F(JournalCommand, TextListsEachActionWithItsOutcomesNewestLastInLocalTime) {
    write_scenario();
    const auto run = cli({"journal"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(
        run.out,
        "2025-03-03 15:00:00.000 EST  #1 buy AAPL  dxtrade A1  client order id C-1  order 501\n"
        "    BUY 10 AAPL limit 190.5, time in force DAY\n"
        "    15:00:00.200  sent\n"
        "    15:00:00.450  working, order 501\n"
        "    15:00:01.000  fill 4 at 190.25, order 501\n"
        "    15:00:02.000  fill 6 at 190.5, order 501\n"
        "    15:00:02.010  filled 10 at 190.4, order 501\n"
        "2025-03-03 23:59:59.999 EST  #3 cancel MSFT  dxtrade A1  order 502\n"
        "    cancel order 502\n"
        "    2025-03-04 00:00:00.300  unknown: HTTP error: HTTP 502\n"
        "    2025-03-04 08:00:00.000  cancelled, order 502 (reconciliation)\n"
        "2025-03-04 00:00:00.000 EST  #2 sell AAPL  dxtrade A1  client order id C-2\n"
        "    SELL 5 AAPL at market, time in force DAY\n"
        "    00:00:00.050  not sent: Connection refused\n"
        "2025-03-04 09:30:00.123 EST  #4 close TSLA  dxtrade A1  client order id C-4\n"
        "    close position P-9\n"
        "    09:30:00.130  refused: the daily loss limit is reached\\x1b[2J\n");
}

TEST_F(JournalCommand, JsonIsOneArrayWithEveryOutcomeAndFill) {
    write_scenario();
    const auto run = cli({"journal", "--json"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // This json type keeps its keys sorted by name, so the checks on it say nothing about key
    // order; the ordered parse further down does.
    const auto document = nlohmann::json::parse(run.out);
    ASSERT_TRUE(document.is_array());
    std::vector<std::int64_t> ids;
    for (const auto& record : document) ids.push_back(record["id"]);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 3, 2, 4}));

    const auto& buy = document[0];
    EXPECT_EQ(buy["time"], "2025-03-03T15:00:00.000-05:00");
    EXPECT_EQ(buy["state"], "filled");
    EXPECT_EQ(buy["open"], false);
    EXPECT_EQ(buy["request"]["limit_price"], 190.5);
    // Sent, working and filled; the two fills are listed in an array of their own and don't count
    // here.
    EXPECT_EQ(buy["outcomes"].size(), 3u);
    EXPECT_EQ(buy["fills"][1],
              nlohmann::json::parse(
                  R"({"time":"2025-03-03T15:00:02.000-05:00","time_ms":1741032002000,
                                       "order_id":"501","quantity":6.0,"price":190.5,
                                       "filled_quantity":10.0,"average_price":190.4})"));
    EXPECT_EQ(document[1]["client_order_id"], nullptr);
    EXPECT_EQ(document[1]["outcomes"][1]["source"], "reconciliation");

    // The last record whole, in its documented key order.
    EXPECT_EQ(nlohmann::ordered_json::parse(run.out)[3].dump(),
              R"({"id":4,"time":"2025-03-04T09:30:00.123-05:00","time_ms":1741098600123,)"
              R"("broker":"dxtrade","account":"A1","kind":"close","symbol":"TSLA",)"
              R"("client_order_id":"C-4","order_id":null,"state":"refused","open":false,)"
              R"("request":{"position_code":"P-9","symbol":"TSLA","client_order_id":"C-4",)"
              R"("account_id":null,"answer_limit_ms":null},"preview":"Order:    the preview\n",)"
              R"("outcomes":[{"time":"2025-03-04T09:30:00.130-05:00","time_ms":1741098600130,)"
              R"("state":"refused","final":true,"source":"action","order_id":null,)"
              R"("filled_quantity":null,"average_price":null,)"
              R"("reason":"the daily loss limit is reached\u001b[2J"}],"fills":[]})");
}

// Uses EXPECT because a gtest ASSERT can't return from a function with a result. An empty array
// gives an empty list, while output that isn't JSON throws and fails the test.
std::vector<std::int64_t> listed_ids(const journal_test::Run& run) {
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::int64_t> ids;
    for (const auto& record : nlohmann::json::parse(run.out)) ids.push_back(record["id"]);
    return ids;
}

TEST_F(JournalCommand, SinceStartsAtLocalMidnightAndSymbolIgnoresCase) {
    write_scenario();
    // The filter goes by the time of the action, not of its outcomes: cancel 3 is left out
    // although both its outcomes fall on 4 March.
    EXPECT_EQ(listed_ids(cli({"journal", "--json", "--since", "2025-03-04"})),
              (std::vector<std::int64_t>{2, 4}));
    // Also checks that --json is accepted before the subcommand. The date alone would let 1, 3 and
    // 2 through, among others; the symbol then drops the MSFT cancel.
    EXPECT_EQ(listed_ids(cli({"--json", "journal", "--since", "2025-03-03", "--symbol", "aapl"})),
              (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(listed_ids(cli({"journal", "--json", "--since", "2025-03-05"})),
              std::vector<std::int64_t>{});
    const auto none = cli({"journal", "--symbol", "NVDA"});
    EXPECT_EQ(none.exit_code, 0);
    EXPECT_EQ(none.out, "No actions in the journal.\n");
}

TEST_F(JournalCommand, SinceTodayLeavesEarlierDaysOut) {
    {
        // The block closes the journal before the command runs. Real clock times are needed since
        // "today" depends on the clock, and three days back lies before today's midnight at
        // whatever hour the test runs.
        Journal j = journal();
        const std::int64_t now = journal_now_ms();
        intent(j, now - 3 * 86'400'000, ActionKind::buy, "AAPL", "C-old", order(Side::buy, 1));
        intent(j, now, ActionKind::buy, "AAPL", "C-now", order(Side::buy, 1));
    }
    const auto run = cli({"journal", "--json", "--since", "today"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto document = nlohmann::json::parse(run.out);
    ASSERT_EQ(document.size(), 1u);
    EXPECT_EQ(document[0]["client_order_id"], "C-now");
}

TEST_F(JournalCommand, BadInputIsAUsageErrorBeforeAnythingIsRead) {
    // In turn: no such month, no such day, missing zero padding, an unknown word, nothing at all,
    // and a valid date with a character too many.
    for (const std::string since :
         {"2025-13-01", "2025-02-30", "2025-3-4", "yesterday", "", "2025-03-04x"}) {
        SCOPED_TRACE(since);
        const auto run = cli({"journal", "--since", since});
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "error: --since takes a date as YYYY-MM-DD or \"today\", not \"" +
                               since + "\"\n");
    }
    // A leading space is refused, not trimmed. Exit code 2 marks a usage error, as opposed to 1
    // for a journal that can't be read.
    const auto symbol = cli({"journal", "--symbol", " AAPL"});
    EXPECT_EQ(symbol.exit_code, 2);
    EXPECT_NE(symbol.err.find("symbol"), std::string::npos) << symbol.err;
    EXPECT_FALSE(journal_test::fs::exists(journal_file()));
}

TEST_F(JournalCommand, AMissingJournalIsEmptyAndStaysMissing) {
    const auto text = cli({"journal"});
    EXPECT_EQ(text.exit_code, 0) << text.err;
    EXPECT_EQ(text.out, "No actions in the journal.\n");
    const auto json = cli({"journal", "--json"});
    EXPECT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(json.out, "[]\n");
    // Checks the folder rather than the file: reading must not even create the directory the
    // journal would live in.
    EXPECT_FALSE(journal_test::fs::exists(journal_file().parent_path()));
}

TEST_F(JournalCommand, AnUnreadableJournalFailsWithTheReason) {
    journal_test::fs::create_directories(journal_file().parent_path());
    // These bytes lack the header every SQLite file starts with, so SQLite itself reports "file is
    // not a database".
    std::ofstream(journal_file()) << std::string(4096, 'x');
    const auto run = cli({"journal"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "error: cannot read the journal: IO error: journal " +
                           journal_file().string() + ": file is not a database\n");
}

TEST_F(JournalCommand, TheConfiguredPathIsTheOneRead) {
    const path elsewhere = dir_ / "elsewhere.db";
    {
        // Written outside the state folder, so the entry can only be found if the path in the
        // config wins over the default one.
        auto j = Journal::open(elsewhere);
        ASSERT_TRUE(j.has_value());
        intent(*j, k0303At1500, ActionKind::buy, "AAPL", "C-elsewhere", order(Side::buy, 1));
    }
    std::ofstream(dir_ / "other.toml")
        << "[broker]\nbase_url = \"https://127.0.0.1:9\"\n[journal]\npath = \""
        << elsewhere.string() << "\"\n";
    const auto run = cli({"journal", "--json", "-c", (dir_ / "other.toml").string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(nlohmann::json::parse(run.out)[0]["client_order_id"], "C-elsewhere");
}

// The queries the README shows, through the sqlite3 program a user would use.
TEST_F(JournalCommand, TheDocumentedSchemaAnswersSqliteQueries) {
    write_scenario();
    // Runs read-only, so a query can't change the journal under test.
    const auto sqlite = [&](const std::string& query) {
        return journal_test::run({"/usr/bin/sqlite3", "-readonly", journal_file().string(), query},
                                 {"HOME=" + (dir_ / "home").string()}, dir_);
    };
    // Takes the outcome with the highest id, meaning the last one recorded, as the state of an
    // action. For the cancel that is "cancelled", not the earlier "unknown".
    const auto latest = sqlite(
        "SELECT a.id, a.kind, a.symbol, o.state FROM actions a JOIN outcomes o ON o.action_id = "
        "a.id "
        "WHERE o.id = (SELECT max(id) FROM outcomes WHERE action_id = a.id) ORDER BY a.time_ms;");
    ASSERT_EQ(latest.exit_code, 0) << latest.err;
    EXPECT_EQ(
        latest.out,
        "1|buy|AAPL|filled\n3|cancel|MSFT|cancelled\n2|sell|AAPL|not_sent\n4|close|TSLA|refused\n");
    // The inner join leaves only the buy, the one action with fills. Its average is (4 * 190.25 +
    // 6 * 190.5) / 10 = 190.4, the broker's own figure again.
    const auto fills = sqlite(
        "SELECT a.client_order_id, json_extract(a.request, '$.quantity'), sum(f.quantity), "
        "round(sum(f.quantity * f.price) / sum(f.quantity), 4) FROM fills f "
        "JOIN actions a ON a.id = f.action_id GROUP BY a.id;");
    ASSERT_EQ(fills.exit_code, 0) << fills.err;
    EXPECT_EQ(fills.out, "C-1|10.0|10.0|190.4\n");
    // SQLite starts this number at 0, so 1 shows that the journal has set it.
    const auto version = sqlite("PRAGMA user_version;");
    EXPECT_EQ(version.out, "1\n");
}

}  // namespace
