// The fixture of the trading command tests: tarnwick-cli run as a process with a private
// HOME and session keyring, against the DXtrade simulator (a scenario of this folder) or the
// TWS simulator (a scenario shipped with it), either optionally changed by the test.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/dxtrade/sim_harness.hpp"
#include "tests/integration/tws/sim_process.hpp"

namespace trading_test {

namespace fs = std::filesystem;
using nlohmann::json;

inline const std::string kCli = TARNWICK_CLI;

struct CliRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Waits for a process started with spawn; -1 unless it exited normally. Bounded: a process
// still running after `limit` is killed.
inline int wait_exit(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(90)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

class TradingCli : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // A parameterised test's name holds a "/": one folder, not two.
        std::string name = info->name();
        std::replace(name.begin(), name.end(), '/', '-');
        dir_ = fs::temp_directory_path() /
               ("tarnwick-trading-" + name + "-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "home" / ".config" / "tarnwick");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The DXtrade scenario of this folder, changed by `change` before the simulator reads it.
    json scenario(const std::string& name, const std::function<void(json&)>& change = {}) {
        json loaded = json::parse(dxtest::read_file(fs::path(SCENARIO_DIR) / name));
        if (change) change(loaded);
        return loaded;
    }

    std::unique_ptr<dxtest::Simulator> start_dxtrade(const json& scenario) {
        const fs::path file = dir_ / "scenario.json";
        std::ofstream(file) << scenario.dump();
        auto sim = std::make_unique<dxtest::Simulator>(DXTRADE_SIM, file, dir_);
        dxtrade_url_ = sim->url();
        return sim;
    }

    // A scenario shipped with the TWS simulator, changed by `change` before the simulator reads
    // it.
    json tws_scenario(const std::string& name, const std::function<void(json&)>& change = {}) {
        json loaded = tws_test::load_shipped_scenario(name);
        if (change) change(loaded);
        return loaded;
    }

    // The TWS simulator, with the configuration pointing at it; `account` holds lines of the
    // [account] table.
    std::unique_ptr<tws_test::SimProcess> start_tws(const json& scenario,
                                                    const std::string& account = "") {
        auto sim = std::make_unique<tws_test::SimProcess>(scenario, 30.0);
        write_ibkr_config(sim->port(), account);
        return sim;
    }

    void write_ibkr_config(int port, const std::string& account = "") {
        std::ofstream(config_path()) << "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"\"\n"
                                     << "gateway_address = \"127.0.0.1:" << port << "\"\n"
                                     << "[account]\n"
                                     << account << "\n";
        ibkr_ = true;
    }

    std::vector<std::string> environment() const {
        return {"HOME=" + (dir_ / "home").string(), "TARNWICK_KEYRING=@s", "PATH=/usr/bin:/bin"};
    }

    // The command line of a run: the CLI in a session keyring of its own. For DXtrade the
    // configuration gets the credentials again, since the first run of a fresh keyring moves
    // them out of the file.
    std::vector<std::string> prepare(const std::vector<std::string>& args) {
        if (!ibkr_) {
            std::ofstream(config_path())
                << "[broker]\nbase_url = \"" << dxtrade_url_ << "\"\nusername = \"it-user\"\n"
                << "password = \"it-pass\"\n\n[account]\n"
                << dxtrade_account_ << "\n";
        }
        std::vector<std::string> argv = {"/usr/bin/keyctl", "session", "-", kCli};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    // Starts the CLI with standard input from /dev/null; its output goes to files.
    pid_t start(const std::vector<std::string>& args) {
        return dxtest::spawn(prepare(args), environment(), dir_ / "cli.out", dir_ / "cli.err");
    }

    CliRun finish(pid_t pid) {
        CliRun run;
        run.exit_code = pid > 0 ? wait_exit(pid) : -1;
        run.out = dxtest::read_file(dir_ / "cli.out");
        run.err = dxtest::read_file(dir_ / "cli.err");
        return run;
    }

    CliRun run_cli(const std::vector<std::string>& args) { return finish(start(args)); }

    // Waits (bounded) until the CLI's standard error holds `text`.
    bool wait_for_stderr(const std::string& text, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (dxtest::read_file(dir_ / "cli.err").find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    fs::path config_path() const { return dir_ / "home" / ".config" / "tarnwick" / "config.toml"; }

    fs::path dir_;
    std::string dxtrade_url_;
    // Lines of the [account] table of the DXtrade configuration.
    std::string dxtrade_account_;
    bool ibkr_ = false;
};

}  // namespace trading_test
