// One client's API connection: the handshake, the replies to its requests and the scripted
// traffic of the scenario. Scripted steps with delays run on their own threads and share the
// socket's write lock with the reader.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <vector>

#include "encoder.hpp"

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
    void handle(const std::vector<std::string>& fields);
    // Decodes a request and writes it to the log.
    nlohmann::ordered_json log_request(const std::vector<std::string>& fields);

    bool send(MessageKind kind, const nlohmann::json& values);
    bool send_payload(const std::string& payload);
    void close();
    void log_event(const char* event, const nlohmann::json& details);

    // Runs scenario steps: on this thread when none waits, otherwise on a thread of their own.
    void run_steps(const nlohmann::json& steps);
    void run_step(const nlohmann::json& step);

    void reply_positions();
    void reply_open_orders();
    void reply_account_summary(const std::string& req_id);
    void start_pnl(const std::string& req_id);
    void reply_matching_symbols(const std::string& req_id, const std::string& pattern);
    void reply_contract_details(const std::string& req_id, const std::string& symbol);

    Server& server_;
    const Scenario& scenario_;
    int fd_;
    int id_;
    int sv_ = 0;
    std::mutex write_mutex_;
    std::atomic<bool> closed_{false};
    std::mutex pnl_mutex_;
    std::set<std::string> active_pnl_;
};

}  // namespace tws_sim
