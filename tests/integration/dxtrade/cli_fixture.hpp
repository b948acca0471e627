// The fixture of the tarnwick-cli process tests: a private HOME with a config holding the
// credentials, the CLI run under its own session keyring, and the simulator started with a
// scenario of this folder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/integration/dxtrade/sim_harness.hpp"

namespace dxtest {

inline const std::string kCli = TARNWICK_CLI;
inline const fs::path kScenarios = SCENARIO_DIR;

// The simulator with a scenario of this folder.
class ScenarioSimulator : public dxtest::Simulator {
public:
    ScenarioSimulator(const fs::path& dir, const std::string& scenario,
                      std::vector<std::string> extra_args = {})
        : dxtest::Simulator(DXTRADE_SIM, kScenarios / scenario, dir, std::move(extra_args)) {}
};

struct CliRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

class CliAgainstSimulator : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // A parameterised test's name holds a '/': one folder, not two.
        std::string name = info->name();
        std::replace(name.begin(), name.end(), '/', '_');
        dir_ = fs::temp_directory_path() / ("tarnwick-dx-" + name + "-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "home" / ".config" / "tarnwick");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A config with credentials in it: the first run moves them into the private keyring.
    void write_config(const std::string& base_url, const std::string& account_block,
                      const std::string& password = "it-pass") {
        std::ofstream(dir_ / "home" / ".config" / "tarnwick" / "config.toml")
            << "[broker]\nbase_url = \"" << base_url << "\"\nusername = \"it-user\"\n"
            << "password = \"" << password << "\"\n\n[account]\n"
            << account_block << "\n";
    }

    CliRun run_cli(const std::string& command, std::vector<std::string> extra_env = {}) {
        std::vector<std::string> env = {"HOME=" + (dir_ / "home").string(), "TARNWICK_KEYRING=@s",
                                        "PATH=/usr/bin:/bin"};
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        // keyctl session - gives the CLI a fresh session keyring of its own.
        const pid_t pid = spawn({"keyctl", "session", "-", kCli, command}, env, dir_ / "cli.out",
                                dir_ / "cli.err");
        CliRun run;
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
            run.exit_code = WEXITSTATUS(status);
        }
        run.out = read_file(dir_ / "cli.out");
        run.err = read_file(dir_ / "cli.err");
        return run;
    }

    static std::string url(const dxtest::Simulator& sim, const std::string& scheme = "http") {
        return scheme + "://127.0.0.1:" + std::to_string(sim.port());
    }

    fs::path dir_;
};

}  // namespace dxtest
