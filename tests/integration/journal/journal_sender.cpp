// Stands in for the trading layer in the kill test: records an intent, then "sends" it by
// appending its client order id as one line to a file that stands in for the broker, then
// records it as sent; round after round until it is killed (or the rounds run out). The
// journal is the one journal_path finds (the test gives it a temporary XDG state folder).
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "trading/journal.hpp"

namespace {

using namespace tarnwick::trading;

constexpr int kMaxRounds = 100'000;

int fail_with(const tarnwick::Error& error) {
    std::cerr << "journal_sender: " << error.display() << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: journal_sender BROKER_FILE\n";
        return 2;
    }
    auto path = journal_path({});
    if (!path) return fail_with(path.error());
    auto journal = Journal::open(*path);
    if (!journal) return fail_with(journal.error());
    const int broker = ::open(argv[1], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (broker < 0) {
        std::cerr << "journal_sender: cannot open " << argv[1] << "\n";
        return 1;
    }
    for (int round = 0; round < kMaxRounds; ++round) {
        ActionIntent intent;
        intent.time_ms = journal_now_ms();
        intent.broker = "dxtrade";
        intent.account = "A1";
        intent.kind = ActionKind::buy;
        intent.symbol = "AAPL";
        intent.client_order_id = fmt::format("D-{}-{}", ::getpid(), round);
        intent.request_json = R"({"symbol":"AAPL"})";
        auto action = journal->record_intent(intent);
        if (!action) return fail_with(action.error());
        // The send: one write, so that a kill leaves the line whole or absent.
        const std::string line = intent.client_order_id + "\n";
        if (::write(broker, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            std::cerr << "journal_sender: the send failed\n";
            return 1;
        }
        ActionOutcome sent;
        sent.time_ms = journal_now_ms();
        sent.state = ActionState::sent;
        if (auto recorded = journal->record_outcome(*action, sent); !recorded) {
            return fail_with(recorded.error());
        }
    }
    return 0;
}
