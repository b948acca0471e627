// Shared by the DXtrade integration tests: starting processes with their output in files,
// the simulator process with its JSON-lines log, and reading recorded requests.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace dxtest {

namespace fs = std::filesystem;
using nlohmann::json;

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fresh folder for the running test ("PREFIX-TEST-PID" in the temporary folder), removed
// with everything in it when it goes.
class TestDir {
public:
    explicit TestDir(const std::string& prefix) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = fs::temp_directory_path() /
                (prefix + "-" + info->name() + "-" + std::to_string(getpid()));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TestDir() { fs::remove_all(path_); }
    TestDir(const TestDir&) = delete;
    TestDir& operator=(const TestDir&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Starts `argv` with stdout and stderr sent to files; returns the PID.
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const fs::path& out, const fs::path& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// The simulator, started with a scenario file; stopped by its PID when the test ends, and
// idle for 60 s it stops by itself.
class Simulator {
public:
    Simulator(const std::string& simulator, const fs::path& scenario, const fs::path& dir,
              std::vector<std::string> extra_args = {})
        : log_(dir / "sim.log"), out_(dir / "sim.out") {
        std::vector<std::string> argv = {simulator,     scenario.string(), "--log",
                                         log_.string(), "--idle-timeout",  "60"};
        argv.insert(argv.end(), extra_args.begin(), extra_args.end());
        pid_ = spawn(argv, {}, out_, dir / "sim.err");
        // The first stdout line is the port; bounded wait.
        for (int i = 0; i < 200 && port_ == 0 && pid_ > 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            const std::string text = read_file(out_);
            if (text.find('\n') != std::string::npos) port_ = std::stoi(text);
        }
    }
    ~Simulator() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& scheme = "http") const {
        return scheme + "://127.0.0.1:" + std::to_string(port_);
    }

    std::vector<json> records() const {
        std::vector<json> out;
        std::istringstream lines(read_file(log_));
        for (std::string line; std::getline(lines, line);) out.push_back(json::parse(line));
        return out;
    }
    std::vector<json> records_of(const std::string& kind) const {
        std::vector<json> out;
        for (auto& r : records()) {
            if (r.at("kind") == kind) out.push_back(r);
        }
        return out;
    }
    // The HTTP requests whose target starts with `prefix`.
    std::vector<json> requests_to(const std::string& prefix) const {
        std::vector<json> out;
        for (auto& r : records_of("http")) {
            if (r.at("target").get<std::string>().starts_with(prefix)) out.push_back(r);
        }
        return out;
    }

private:
    fs::path log_;
    fs::path out_;
    pid_t pid_ = -1;
    int port_ = 0;
};

inline std::vector<std::string> header_names(const json& record) {
    std::vector<std::string> names;
    for (const auto& h : record.at("headers")) names.push_back(h.at(0));
    return names;
}

inline std::string header(const json& record, const std::string& name) {
    for (const auto& h : record.at("headers")) {
        if (h.at(0) == name) return h.at(1);
    }
    return "<absent>";
}

}  // namespace dxtest
