// Scenario files: what the simulated TWS knows (accounts, positions, orders, summary rows,
// contracts) and what it does on its own (scripted traffic after connect, replies to orders,
// handshake failures). The format is described in tools/tws-sim/README.md.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <vector>

#include "tools/tws-sim/faults.hpp"

namespace tws_sim {

enum class HandshakeClose {
    None,           // a normal handshake
    AfterHello,     // read the client's hello, then close without answering
    AfterStartApi,  // answer the hello, read startApi, then close
};

// Which market data the account may see.
enum class MarketData {
    Live,     // subscribed: live data whatever type the client asked for
    Delayed,  // not subscribed: delayed data once the client asked for them, else error 354
    None,     // not subscribed, delayed data disabled: error 354, or 10168 under delayed
};

struct Scenario {
    int server_version = 176;
    std::string connection_time = "20240115 10:32:07 EST";
    std::string accounts_text;  // the managed-accounts list exactly as sent
    int next_valid_id = 1;
    bool next_id_first = false;  // nextValidId before managedAccounts after startApi
    std::set<int> rejected_client_ids;
    HandshakeClose handshake_close = HandshakeClose::None;
    int position_row_delay_ms = 0;
    MarketData market_data = MarketData::Live;
    // False: the port is bound but never listens, so every connect is refused.
    bool listens = true;
    Faults faults;
    // The whole document, for the message lists the session reads on demand.
    std::shared_ptr<const nlohmann::json> doc;
};

// Parses and checks a scenario; on failure `error` says what is wrong and nothing is returned.
std::unique_ptr<Scenario> load_scenario(const std::string& path, std::string& error);
std::unique_ptr<Scenario> parse_scenario(const std::string& text, std::string& error);

}  // namespace tws_sim
