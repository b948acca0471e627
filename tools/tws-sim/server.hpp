// The simulated TWS / IB Gateway: a loopback listener that serves each API connection on its
// own thread from one scenario, and stops once nothing has happened for the idle timeout.
// Threads: run() accepts on the main thread; connection threads call touch(), log(), book()
// and the API-connection bookkeeping at any time (the activity time is atomic, the log and the
// book lock themselves, `links_mutex_` guards the bookkeeping).
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include "tools/tws-sim/book.hpp"
#include "tools/tws-sim/request_log.hpp"
#include "tools/tws-sim/scenario.hpp"

namespace tws_sim {

class Server {
public:
    Server(std::shared_ptr<const Scenario> scenario, RequestLog& log,
           std::chrono::milliseconds idle_timeout);
    ~Server();

    // Binds 127.0.0.1 on an ephemeral port and listens (unless the scenario says not to);
    // returns the port, or 0 on failure.
    int listen();
    // Accepts connections until the idle timeout passes without any traffic.
    void run();

    // Marks activity, postponing the idle shutdown.
    void touch();
    RequestLog& log() { return log_; }
    const Scenario& scenario() const { return *scenario_; }
    Book& book() { return book_; }

    // An API connection with this client id passed startApi.
    void api_connection_opened();
    // It ended: its client id stays in use for the next `in_use_after_drop` attempts, and the
    // fill of `fill_while_away` happens once no API connection is open.
    void api_connection_ended(int client_id);
    // Whether this startApi is one of those refused as in use (it then counts as refused).
    bool refuse_as_in_use(int client_id);

private:
    std::shared_ptr<const Scenario> scenario_;
    RequestLog& log_;
    Book book_;
    std::chrono::milliseconds idle_timeout_;
    int listen_fd_ = -1;
    int next_connection_id_ = 1;
    std::atomic<std::int64_t> last_activity_ns_;
    std::mutex links_mutex_;  // guards the three below
    int open_api_connections_ = 0;
    std::map<int, int> refusals_left_;  // client id -> startApi still refused as in use
    bool away_fill_done_ = false;
};

}  // namespace tws_sim
