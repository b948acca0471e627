// The IBKR connector against a simulated TWS that misbehaves on purpose (the scenario's fault
// switches): tarnwick-cli run as a process ends each fault with a clear error or the usual
// report, the right exit status, in bounded time, without a crash, and leaves the
// configuration file as it was; the library keeps what a snapshot cut short delivered.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ibkr/snapshots.hpp"
#include "tests/integration/tws/sim_process.hpp"
#include "tests/support/case_name.hpp"
#include "tws/client.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using tws_test::SimProcess;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct CliRun {
    bool exited = false;  // false: killed by a signal, or still running at the limit
    int exit_code = -1;
    std::string out;
    std::string err;
};

// A private HOME with an IBKR configuration for one simulator.
class CliHome {
public:
    explicit CliHome(const std::string& address) {
        char pattern[] = "/tmp/tarnwick-ibkr-faults-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        fs::create_directories(config_path().parent_path());
        config_text_ = "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"\"\ngateway_address = \"" +
                       address + "\"\n[account]\nallow_live = false\n";
        std::ofstream(config_path()) << config_text_;
    }
    ~CliHome() { fs::remove_all(dir_); }

    fs::path config_path() const { return dir_ / "home" / ".config" / "tarnwick" / "config.toml"; }
    const std::string& config_text() const { return config_text_; }

    // Runs the command in a private session keyring; ends it (by its pid) after `limit`.
    CliRun run(const std::string& command, std::chrono::seconds limit) const {
        const fs::path out = dir_ / "cli.out";
        const fs::path err = dir_ / "cli.err";
        const std::string home = "HOME=" + (dir_ / "home").string();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::freopen(out.c_str(), "w", stdout);
            ::freopen(err.c_str(), "w", stderr);
            ::execlp("keyctl", "keyctl", "session", "-", "env", home.c_str(), "TARNWICK_KEYRING=@s",
                     TARNWICK_CLI_PATH, command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        CliRun run;
        int status = 0;
        const auto until = std::chrono::steady_clock::now() + limit;
        pid_t done = 0;
        while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(50ms);
        }
        if (done == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        } else if (WIFEXITED(status)) {
            run.exited = true;
            run.exit_code = WEXITSTATUS(status);
        }
        run.out = read_file(out);
        run.err = read_file(err);
        return run;
    }

private:
    fs::path dir_;
    std::string config_text_;
};

std::string with_address(std::string text, const std::string& address) {
    for (auto at = text.find("ADDR"); at != std::string::npos; at = text.find("ADDR", at)) {
        text.replace(at, 4, address);
    }
    return text;
}

struct FaultCase {
    std::string name;
    json faults;
    int exit_code;
    // Parts of standard error ("ADDR" stands for the simulator's address) for a failing run,
    // or of standard output for one that succeeds.
    std::vector<std::string> expected;
};

class CliFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(CliFaults, EndClearlyAndLeaveTheConfigurationAlone) {
    const FaultCase& c = GetParam();
    json scenario = tws_test::load_shipped_scenario("ibkr_reports.json");
    scenario["faults"] = c.faults;
    SimProcess sim(scenario, 40.0);
    CliHome home(sim.address());

    const auto started = std::chrono::steady_clock::now();
    const CliRun run = home.run("status", 60s);
    // Only a hang would take this long (the longest fault waits out the 10 s handshake).
    EXPECT_LT(std::chrono::steady_clock::now() - started, 45s);

    ASSERT_TRUE(run.exited) << "no crash, no hang\n" << run.err;
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    const std::string& where = c.exit_code == 0 ? run.out : run.err;
    for (const std::string& part : c.expected) {
        EXPECT_NE(where.find(with_address(part, sim.address())), std::string::npos)
            << with_address(part, sim.address()) << "\nin:\n"
            << where;
    }
    if (c.exit_code != 0) {
        EXPECT_EQ(run.out, "");
    }
    EXPECT_TRUE(sim.wait_for([](const std::vector<json>& log) {
        return std::any_of(log.begin(), log.end(),
                           [](const json& line) { return line.value("event", "") == "fault"; });
    })) << "the fault was applied";
    EXPECT_EQ(read_file(home.config_path()), home.config_text());
}

const std::string kConnectFailed =
    "Connection failed: config error: Failed to connect to TWS/Gateway at ADDR (client_id=2001): ";
const std::string kRejectedHint =
    " \u2014 TWS/Gateway may have rejected the connection (duplicate client_id, or handshake "
    "failed). Check that TWS is running and API connections are enabled.\n";
const std::string kReport = "Account:  DU111 (DU111)\nType:     Paper\n";
// DU111's two positions and its one order (DU222's order is not counted).
const std::string kCounts = "Positions: 2\nOrders:    1\n";
const std::string kStreamFailed =
    "Connection failed: config error: Failed to start order update stream: IO error: not "
    "connected to TWS/Gateway\n";

INSTANTIATE_TEST_SUITE_P(
    Switches, CliFaults,
    ::testing::Values(
        FaultCase{"stall",
                  {{"stall", true}},
                  1,
                  {kConnectFailed + "IO error: timed out waiting for the server version from "
                                    "ADDR\n"}},
        FaultCase{"close after the version reply",
                  {{"close_after_messages", 1}},
                  1,
                  {kConnectFailed + "IO error: handshake incomplete: ", kRejectedHint}},
        FaultCase{"trickle", {{"trickle_ms", 1}}, 0, {kReport, kCounts}},
        FaultCase{"garbage instead of the version reply",
                  {{"garbage", "HTTP/1.1 400 Bad Request\r\n\r\n"}},
                  1,
                  {kConnectFailed + "IO error: handshake with ADDR failed: bad message length "}},
        FaultCase{"garbage message after connect",
                  {{"garbage_message", "not a TWS message"}},
                  0,
                  {kReport, kCounts}},
        FaultCase{"drop in the positions snapshot",
                  {{"drop_in_snapshot", "positions"}},
                  1,
                  {kStreamFailed}},
        FaultCase{"drop in the open orders snapshot",
                  {{"drop_in_snapshot", "open_orders"}},
                  1,
                  {kStreamFailed}},
        FaultCase{"oversized message",
                  {{"oversized_bytes", 0x1000000}},
                  1,
                  {"Connection failed: config error: Failed to get managed accounts: IO error: "}}),
    tarnwick::testing_support::named_by([](const FaultCase& c) { return c.name; }));

// A snapshot cut short by the dropped connection gives what arrived before the cut (the
// fetchers never fail), and the client knows it is no longer connected.
TEST(SnapshotFaults, ACutSnapshotKeepsWhatArrived) {
    for (const char* snapshot : {"positions", "open_orders"}) {
        json scenario = tws_test::load_shipped_scenario("ibkr_reports.json");
        scenario["faults"] = {{"drop_in_snapshot", snapshot}};
        SimProcess sim(scenario);
        auto client = tarnwick::tws::Client::connect(sim.address(), 41, {2s, 5s});
        ASSERT_TRUE(client.has_value()) << client.error().display();
        if (std::string(snapshot) == "positions") {
            const auto positions = tarnwick::ibkr::fetch_positions(**client, "DU111", 5s);
            ASSERT_EQ(positions.size(), 1u);
            EXPECT_EQ(positions[0].symbol, std::optional<std::string>("AAPL"));
        } else {
            const auto orders = tarnwick::ibkr::fetch_open_orders(**client, 5s);
            ASSERT_EQ(orders.size(), 1u);
            EXPECT_EQ(orders[0].instrument, std::optional<std::string>("TSLA"));
        }
        EXPECT_TRUE(sim.wait_for([&](const std::vector<json>&) {
            return !(*client)->is_connected();
        })) << snapshot;
    }
}

}  // namespace
