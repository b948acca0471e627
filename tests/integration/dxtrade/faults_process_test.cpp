// tarnwick-cli against a simulator that misbehaves on purpose (its scenario's fault
// switches): each fault ends in a clear error or in the documented partial result, with the
// right exit status, in bounded time, and leaves the configuration file as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/case_name.hpp"
#include "tests/integration/dxtrade/cli_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using dxtest::CliRun;
using nlohmann::json;
using ::testing::HasSubstr;

struct FaultCase {
    std::string name;
    json faults;
    int exit_code;
    // Parts of standard error ("URL" stands for the simulator's base URL), or of standard
    // output for a run that succeeds.
    std::vector<std::string> err;
    std::string out;
};

std::string with_url(std::string text, const std::string& url) {
    for (auto at = text.find("URL"); at != std::string::npos; at = text.find("URL", at)) {
        text.replace(at, 3, url);
    }
    return text;
}

class CliFaults : public dxtest::CliAgainstSimulator,
                  public ::testing::WithParamInterface<FaultCase> {
protected:
    // Runs the command twice under one private keyring: the first run moves the credentials
    // out of the configuration file, then the file is copied, and the second run meets the
    // fault with the file as it then is.
    CliRun run_after_migration(const std::string& command) {
        const fs::path config = dir_ / "home" / ".config" / "tarnwick" / "config.toml";
        const std::string script = dxtest::kCli + " " + command + " >/dev/null 2>&1; cp '" +
                                   config.string() + "' '" + (dir_ / "before.toml").string() +
                                   "'; exec " + dxtest::kCli + " " + command;
        const pid_t pid = dxtest::spawn(
            {"keyctl", "session", "-", "sh", "-c", script},
            {"HOME=" + (dir_ / "home").string(), "TARNWICK_KEYRING=@s", "PATH=/usr/bin:/bin"},
            dir_ / "cli.out", dir_ / "cli.err");
        CliRun run;
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
            run.exit_code = WEXITSTATUS(status);
        }
        run.out = dxtest::read_file(dir_ / "cli.out");
        run.err = dxtest::read_file(dir_ / "cli.err");
        return run;
    }
};

TEST_P(CliFaults, EndClearlyAndLeaveTheConfigurationAlone) {
    const FaultCase& c = GetParam();
    json scenario = json::parse(dxtest::read_file(dxtest::kScenarios / "paper.json"));
    scenario["faults"] = c.faults;
    std::ofstream(dir_ / "scenario.json") << scenario.dump();
    dxtest::Simulator sim(DXTRADE_SIM, dir_ / "scenario.json", dir_);
    ASSERT_GT(sim.port(), 0);
    write_config(url(sim), "id = \"PAPER-1\"");

    const auto started = std::chrono::steady_clock::now();
    const CliRun run = run_after_migration("status");
    // Only a hang would take this long (two runs, each with the connect sequence's waits).
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(90));

    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    for (const std::string& part : c.err) EXPECT_THAT(run.err, HasSubstr(with_url(part, url(sim))));
    if (c.exit_code == 0) {
        EXPECT_THAT(run.out, HasSubstr(c.out));
    } else {
        EXPECT_EQ(run.out, "");
    }
    EXPECT_THAT(run.err, ::testing::Not(HasSubstr("it-pass")));
    EXPECT_FALSE(sim.records_of("fault").empty());
    const std::string before = dxtest::read_file(dir_ / "before.toml");
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(dxtest::read_file(dir_ / "home" / ".config" / "tarnwick" / "config.toml"), before);
}

const std::size_t kOversized = (16u << 20) + 1;

INSTANTIATE_TEST_SUITE_P(
    Switches, CliFaults,
    ::testing::Values(
        FaultCase{"LoginAnswerCutAfterSomeBytes",
                  {{"POST /api/auth/login", {{"close_after_bytes", 40}}}},
                  1,
                  {"Connection failed: HTTP error: request to URL/api/auth/login failed: the "
                   "answer ended inside its headers\n"},
                  ""},
        FaultCase{"StreamCutAfterItsFirstFrame",
                  {{"websocket", {{"close_after_frames", 1}}}},
                  1,
                  {"Connection failed: WebSocket error: no account data arrived: reading the "
                   "stream failed ("},
                  ""},
        FaultCase{"LoginPageOneByteAtATime",
                  {{"GET /", {{"trickle_ms", 2}}}},
                  0,
                  {},
                  "Account:  PAPER-1 (PC1)"},
        FaultCase{"GarbageFrameIsDropped",
                  {{"websocket", {{"garbage", "}{ not json|17|[1,2"}}}},
                  0,
                  {},
                  "Positions: 1\n"},
        FaultCase{"LoginAnswerIsNotJson",
                  {{"POST /api/auth/login", {{"garbage", "<html>maintenance</html>"}}}},
                  1,
                  {"Connection failed: IO error: Failed to read JSON: "},
                  ""},
        FaultCase{"LoginPageStatus",
                  {{"GET /", {{"status", 503}, {"garbage", "down for maintenance"}}}},
                  1,
                  {"Connection failed: HTTP error: HTTP 503 from URL: down for maintenance\n"},
                  ""},
        FaultCase{"OversizedFrame",
                  {{"websocket", {{"oversized_bytes", kOversized}}}},
                  1,
                  {"Connection failed: WebSocket error: no account data arrived: reading the "
                   "stream failed (Space limit exceeded: a message is larger than 16 MiB)\n"},
                  ""},
        FaultCase{"OversizedLoginPage",
                  {{"GET /", {{"oversized_bytes", kOversized}}}},
                  1,
                  {"Connection failed: HTTP error: request to URL failed: the answer is larger "
                   "than 16 MiB\n"},
                  ""}),
    tarnwick::testing_support::named_by([](const FaultCase& c) { return c.name; }));

}  // namespace
