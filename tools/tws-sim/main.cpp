// tws-sim: a TWS / IB Gateway simulator for tests. Listens on 127.0.0.1 (ephemeral port, printed
// as the first line of standard output), serves the TWS API from a scenario file, logs every
// request it decodes as JSON lines, and exits by itself after an idle timeout.
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "tools/tws-sim/request_log.hpp"
#include "tools/tws-sim/scenario.hpp"
#include "tools/tws-sim/server.hpp"

namespace {

constexpr const char* kUsage =
    "usage: tws-sim SCENARIO.json [--log FILE] [--idle-timeout SECONDS]\n"
    "       tws-sim --check SCENARIO.json\n";

int usage_error(const char* what) {
    std::fprintf(stderr, "tws-sim: %s\n%s", what, kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string scenario_path;
    std::string log_path;
    double idle_seconds = 30.0;
    bool check_only = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--log" && i + 1 < argc) {
            log_path = argv[++i];
        } else if (arg == "--idle-timeout" && i + 1 < argc) {
            std::string_view v = argv[++i];
            auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), idle_seconds);
            if (ec != std::errc() || end != v.data() + v.size() || idle_seconds <= 0) {
                return usage_error("--idle-timeout takes a positive number of seconds");
            }
        } else if (arg == "--check") {
            check_only = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (!arg.starts_with("-") && scenario_path.empty()) {
            scenario_path = arg;
        } else {
            return usage_error("unexpected argument");
        }
    }
    if (scenario_path.empty()) return usage_error("a scenario file is required");

    std::string error;
    std::shared_ptr<const tws_sim::Scenario> scenario =
        tws_sim::load_scenario(scenario_path, error);
    if (!scenario) {
        std::fprintf(stderr, "tws-sim: %s: %s\n", scenario_path.c_str(), error.c_str());
        return 1;
    }
    if (check_only) {
        std::printf("%s: ok\n", scenario_path.c_str());
        return 0;
    }

    tws_sim::RequestLog log;
    if (!log_path.empty() && !log.open(log_path)) {
        std::fprintf(stderr, "tws-sim: cannot write %s\n", log_path.c_str());
        return 1;
    }
    tws_sim::Server server(
        scenario, log, std::chrono::milliseconds(static_cast<long long>(idle_seconds * 1000.0)));
    int port = server.listen();
    if (port == 0) {
        std::fprintf(stderr, "tws-sim: cannot listen on 127.0.0.1: %s\n", std::strerror(errno));
        return 1;
    }
    std::printf("%d\n", port);
    std::fflush(stdout);
    server.run();
    log.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    // Connection threads may still be running; leave without tearing anything down under them.
    _exit(0);
}
