// The simulated TWS / IB Gateway: a loopback listener that serves each API connection on its
// own thread from one scenario, and stops once nothing has happened for the idle timeout.
// Threads: run() accepts on the main thread; connection threads call touch(), log() and book()
// at any time (the activity time is atomic, the log and the book lock themselves).
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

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

private:
    std::shared_ptr<const Scenario> scenario_;
    RequestLog& log_;
    Book book_;
    std::chrono::milliseconds idle_timeout_;
    int listen_fd_ = -1;
    int next_connection_id_ = 1;
    std::atomic<std::int64_t> last_activity_ns_;
};

}  // namespace tws_sim
