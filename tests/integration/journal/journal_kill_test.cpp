// A writer killed with SIGKILL at random points, again and again, on one journal in a
// temporary XDG state folder: after every kill the journal opens, passes SQLite's integrity
// check, and every request the writer "sent" has its intent in the journal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <iostream>
#include <random>
#include <set>

#include "tests/integration/journal/process.hpp"
#include "trading/journal.hpp"

namespace {

using namespace tarnwick::trading;
namespace fs = journal_test::fs;

constexpr int kKills = 30;
// The delay is drawn from 0 to 80 ms inclusive, so a kill can hit the start of the process as well
// as the middle of its writing.
constexpr int kLongestDelayMs = 80;

// Returns "ok" for an intact database, otherwise the first problem found, or "cannot open" if
// opening, preparing or stepping fails.
std::string integrity(const fs::path& path) {
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            // Copied into the string here because finalizing the statement frees SQLite's text.
            result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return result;
}

// The client order ids the stand-in broker received: its whole lines.
std::set<std::string> sent_ids(const fs::path& broker) {
    // Text after the last newline is dropped, since a kill may cut a line short: "a\nb\nc" yields
    // a and b.
    const std::string text = journal_test::read_file(broker);
    std::set<std::string> ids;
    std::size_t begin = 0;
    for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
        ids.insert(text.substr(begin, end - begin));
    }
    return ids;
}

TEST(KilledWriter, EverySentRequestHasItsIntentInAnIntactJournal) {
    const fs::path dir =
        fs::temp_directory_path() / ("tarnwick-journal-kill-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "home");
    const fs::path broker = dir / "broker.log";
    const fs::path journal_file = dir / "state" / "tarnwick" / "journal.db";
    const std::vector<std::string> env = {"HOME=" + (dir / "home").string(),
                                          "XDG_STATE_HOME=" + (dir / "state").string()};

    // The seed is part of the failure trace, so the delays of a failed run can be drawn again.
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay_ms(0, kLongestDelayMs);
    std::size_t intents_without_send = 0;
    for (int kill_number = 0; kill_number < kKills; ++kill_number) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", kill " + std::to_string(kill_number));
        // Each round starts a new sender on the same broker log and journal, so both grow from
        // kill to kill and later rounds recheck the earlier entries.
        const pid_t pid = journal_test::spawn({JOURNAL_SENDER, broker.string()}, env,
                                              dir / "sender.out", dir / "sender.err");
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
        kill(pid, SIGKILL);
        int status = 0;
        // Waits until the process is really gone, so it can't write while the files are examined.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // Fails if the sender ended by itself, in which case its error output tells why.
        ASSERT_TRUE(WIFSIGNALED(status)) << journal_test::read_file(dir / "sender.err");

        if (!fs::exists(journal_file)) continue;  // killed before it made the file
        auto journal = Journal::open(journal_file);
        ASSERT_TRUE(journal.has_value()) << journal.error().display();
        ASSERT_EQ(integrity(journal_file), "ok");
        auto entries = journal->actions({});
        ASSERT_TRUE(entries.has_value()) << entries.error().display();
        std::set<std::string> recorded;
        for (const JournalEntry& entry : *entries) recorded.insert(entry.intent.client_order_id);
        const std::set<std::string> sent = sent_ids(broker);
        // Checked in one direction only: a kill between recording and sending rightly leaves an
        // intent without a request.
        for (const std::string& id : sent) ASSERT_EQ(recorded.count(id), 1u) << id;
        // Can't wrap below zero, because the loop above found each sent id among the recorded
        // ones. Both sets cover the rounds so far, so the value is replaced, not added up.
        intents_without_send = recorded.size() - sent.size();
    }
    const std::size_t sends = sent_ids(broker).size();
    std::cout << "sent " << sends << " requests in " << kKills << " killed runs; "
              << intents_without_send
              << " intents were recorded by runs killed before sending them\n";
    // Without a single send the loop over the sent ids would have checked nothing and passed.
    EXPECT_GT(sends, 0u) << "no run lived long enough to send anything";
    // A failed ASSERT returns before this, which leaves the folder in place for inspection.
    fs::remove_all(dir);
}

}  // namespace
