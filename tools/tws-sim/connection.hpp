// One client's API connection: the handshake, the replies to its requests and the scripted
// traffic of the scenario. The connection's thread reads and answers; scripted steps with
// delays and the timed link faults run on threads of their own. `write_mutex_` makes every
// message one whole write and guards closing and the count of messages sent; `streams_mutex_`
// guards the set of active P&L and market-data requests; the flags are atomics; the client id
// is written once, before any other thread starts.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/tws-sim/encoder.hpp"

namespace tws_sim {

class Server;
struct Scenario;

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(Server& server, int fd, int id);
    ~Connection();

    // Serves the connection until either side closes it.
    void serve();

private:
    bool handshake();
    // The "API\0" prefix and the client's version range; sets the server version.
    bool negotiate_version();
    // The client's startApi, refused for a client id the scenario says is in use.
    bool accept_start_api();
    // The managed accounts, the next order id, the connect notices and the scripted steps.
    void greet();
    void handle(const std::vector<std::string>& fields);
    // Decodes a request and writes it to the log.
    nlohmann::ordered_json log_request(const std::vector<std::string>& fields);

    bool send(MessageKind kind, const nlohmann::json& values);
    bool send_payload(const std::string& payload);
    void close();
    void close_locked();  // with write_mutex_ held
    // The faults that act once the handshake is done: a non-protocol message, an oversized one.
    void misbehave_after_connect();
    // The link faults on a timer: a drop, silence, the system notices.
    void start_link_faults();
    // Runs `act` on a thread of its own after `ms`, unless the connection closed meanwhile.
    void after(int ms, void (*act)(Connection&));
    // The API connection is over for the server (once): its client id, the fill while away.
    void release();
    void log_event(const char* event, const nlohmann::json& details);

    // Runs scenario steps: on this thread when none waits, otherwise on a thread of their own.
    // Steps of a `stream` (a P&L or market-data request) stop once it is no longer active.
    void run_steps(const nlohmann::json& steps, const std::string& stream = {});
    void run_step(const nlohmann::json& step);
    bool active(const std::string& stream);
    // False when the stream was not active.
    bool deactivate(const std::string& stream);

    void reply_positions();
    void reply_open_orders();
    void reply_account_summary(const std::string& req_id);
    void start_pnl(const std::string& req_id);
    void reply_matching_symbols(const std::string& req_id, const std::string& pattern);
    void reply_contract_details(const std::string& req_id, const std::string& symbol);
    // The nextValidId to send: past every id in use, or behind the book on purpose.
    int next_valid_id();
    void reply_executions(const nlohmann::ordered_json& request);
    void reply_place_order(const nlohmann::ordered_json& request);
    void reply_cancel_order(const nlohmann::ordered_json& request);
    void start_market_data(const std::string& req_id, const std::string& symbol, bool snapshot);
    void cancel_market_data(const std::string& req_id);

    Server& server_;
    const Scenario& scenario_;
    int fd_;
    int id_;
    int sv_ = 0;
    std::mutex write_mutex_;
    std::atomic<bool> closed_{false};
    // A silent TWS sends nothing more; the client's requests are still read and logged.
    std::atomic<bool> silent_{false};
    int client_id_ = 0;
    bool established_ = false;  // past startApi; set before the fault threads start
    std::atomic<bool> released_{false};
    // Messages after which the connection ends, and the fault that says so.
    std::optional<std::size_t> message_limit_;
    const char* limit_fault_ = "close_after_messages";
    std::size_t messages_sent_ = 0;         // guarded by write_mutex_
    std::atomic<int> market_data_type_{1};  // as set by reqMarketDataType
    std::atomic<bool> positions_active_{false};
    std::mutex streams_mutex_;
    std::set<std::string> active_streams_;  // "pnl:<reqId>", "mkt:<reqId>"
};

}  // namespace tws_sim
