/*
 * Starts a simulator executable as a child process on a scenario written to a fresh temporary
 * directory, learns its port from the first line it prints, and reads back the JSON lines it logs.
 * The constructor returns only once a port is known, so the address and log path are usable
 * straight away. Log queries reread the file on each call, and wait_for repeats that until its
 * predicate holds. exits_within and the destructor share pid_, where -1 means there is no child
 * left to reap.
 */
#include "tests/integration/tws/sim_process.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tws_test {

namespace {

std::string make_temp_dir() {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp fills in the XXXXXX in place, so the string must be writable and holds the real path
    // afterwards. An empty TMPDIR counts as unset.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tws-sim-test-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// Reads the first line of the simulator's output, waiting at most 10 seconds.
std::string read_first_line(int fd) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Waits in 100 ms slices so that the deadline is checked again even when nothing arrives.
        if (::poll(&p, 1, 100) <= 0) continue;
        char c;
        // Newline, end of file and a read error all end the line, so the result may be partial or
        // empty.
        ssize_t n = ::read(fd, &c, 1);
        if (n <= 0 || c == '\n') break;
        line.push_back(c);
    }
    return line;
}

}  // namespace

SimProcess::SimProcess(const nlohmann::json& scenario, double idle_seconds) {
    dir_ = make_temp_dir();
    std::string scenario_path = dir_ + "/scenario.json";
    log_path_ = dir_ + "/requests.jsonl";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the child is started.
    std::ofstream(scenario_path) << scenario.dump(2);

    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string idle = std::to_string(idle_seconds);
    std::vector<std::string> args{TWS_SIM_PATH, scenario_path,    "--log",
                                  log_path_,    "--idle-timeout", idle};
    std::vector<char*> argv;
    // argv only borrows the buffers of args, so args must stay unchanged until posix_spawn
    // returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = ::posix_spawn(&pid_, TWS_SIM_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot start the simulator");
    }
    // With the parent's write end closed, a child that dies early gives end of file here instead
    // of a full 10 second wait.
    std::string line = read_first_line(out[0]);
    ::close(out[0]);
    // atoi yields 0 for empty or non-numeric text, so a timeout also ends in the exception below.
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) throw std::runtime_error("the simulator printed no port: " + line);
}

SimProcess::~SimProcess() {
    // Skipped once exits_within has reaped the child: kill with pid -1 would signal every process
    // the user may signal. The blocking waitpid ensures the child is gone before its directory is
    // removed.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

bool SimProcess::exits_within(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // WNOHANG returns 0 while the child still runs; a match also reaps it, so the pid must be
        // forgotten.
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string SimProcess::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<nlohmann::json> SimProcess::log() const {
    std::vector<nlohmann::json> lines;
    std::ifstream in(log_path_);
    std::string line;
    while (std::getline(in, line)) {
        // The simulator writes whole lines; a line still being written is read next time.
        auto parsed = nlohmann::json::parse(line, nullptr, false);
        if (!parsed.is_discarded()) lines.push_back(std::move(parsed));
    }
    return lines;
}

std::vector<nlohmann::json> SimProcess::requests(const std::string& name) const {
    std::vector<nlohmann::json> out;
    for (auto& line : log()) {
        // Lines without a "request" key fall back to "" and so match no real name.
        if (line.value("request", "") == name) out.push_back(std::move(line));
    }
    return out;
}

bool SimProcess::wait_for(const std::function<bool(const std::vector<nlohmann::json>&)>& done,
                          std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // The predicate runs before the clock is checked, so it is tried at least once even with a
        // zero timeout.
        bool ok = done(log());
        if (ok || std::chrono::steady_clock::now() >= deadline) return ok;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

nlohmann::json load_shipped_scenario(const std::string& name) {
    std::ifstream in(std::string(TWS_SIM_SCENARIOS) + "/" + name);
    if (!in) throw std::runtime_error("missing scenario " + name);
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str());
}

}  // namespace tws_test
