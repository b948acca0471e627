// Runs the TWS simulator for one test: writes the scenario to a private temporary folder,
// starts the simulator, reads its port from the first output line, and reads its request log.
// The simulator stops by itself after its idle timeout; the destructor ends it earlier.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tws_test {

class SimProcess {
public:
    explicit SimProcess(const nlohmann::json& scenario, double idle_seconds = 15.0);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    int port() const { return port_; }
    // "127.0.0.1:<port>"
    std::string address() const;

    // Every line of the request log so far.
    std::vector<nlohmann::json> log() const;
    // The logged requests with the given name ("place_order", "req_positions", ...).
    std::vector<nlohmann::json> requests(const std::string& name) const;
    // Polls the log until the predicate holds or the timeout passes; returns the last answer.
    bool wait_for(const std::function<bool(const std::vector<nlohmann::json>&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    // True once the simulator has ended by itself within the timeout.
    bool exits_within(std::chrono::milliseconds timeout);

private:
    std::string dir_;
    std::string log_path_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// A scenario file shipped with the simulator, parsed.
nlohmann::json load_shipped_scenario(const std::string& name);

}  // namespace tws_test
