// dxtrade::connect against a simulator that stalls on purpose, with short limits: the
// silence becomes a clear error within the limit instead of a hang.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "dxtrade/connect.hpp"
#include "tests/integration/dxtrade/sim_harness.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using namespace tarnwick;

// Calls connect three times, each against a simulator that goes silent at a different step: the
// login page, the login request, then the WebSocket upgrade. start() writes the scenario with that
// case's faults into the test's own directory and launches a simulator on it. The test then
// compares the whole error text. One simulator lives at a time, held by the fixture and reset at
// the end of each round.
class ConnectFaults : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("tarnwick-dxfault-" + std::string(info->name()) + "-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The simulator with the paper scenario and `faults`.
    dxtest::Simulator& start(const json& faults) {
        json scenario = json::parse(dxtest::read_file(fs::path(SCENARIO_DIR) / "paper.json"));
        scenario["faults"] = faults;
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the simulator is started on it.
        std::ofstream(dir_ / "scenario.json") << scenario.dump();
        return sim_.emplace(DXTRADE_SIM, dir_ / "scenario.json", dir_);
    }

    fs::path dir_;
    std::optional<dxtest::Simulator> sim_;
};

TEST_F(ConnectFaults, AStallEndsAtItsLimit) {
    struct Case {
        std::string name;
        json faults;
        std::string error;  // "URL" stands for the simulator's base URL
    };
    const Case cases[] = {
        {"LoginPage",
         {{"GET /", {{"stall", true}}}},
         "HTTP error: request to URL failed: no data received for 400 ms"},
        {"Login",
         {{"POST /api/auth/login", {{"stall", true}}}},
         "HTTP error: request to URL/api/auth/login failed: no data received for 400 ms"},
        {"WebSocketUpgrade",
         {{"websocket", {{"stall", true}}}},
         "WebSocket error: IO error: no answer to the WebSocket upgrade from AUTHORITY within 400 "
         "ms"},
    };
    Timings timings;
    // The HTTP limit ends the first two cases and the upgrade limit the third. Both values appear
    // in the expected texts as 400 ms, so change them together.
    timings.http_stall_limit = 400ms;
    timings.upgrade_timeout = 400ms;
    for (const Case& c : cases) {
        dxtest::Simulator& sim = start(c.faults);
        ASSERT_GT(sim.port(), 0) << c.name;
        Config config;
        config.broker.base_url = sim.url();
        const auto started = std::chrono::steady_clock::now();
        auto session = dxtrade::connect(config, timings);
        // Only a hang would take this long.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << c.name;
        ASSERT_FALSE(session) << c.name;
        std::string expected = c.error;
        if (auto at = expected.find("URL"); at != std::string::npos) {
            expected.replace(at, 3, sim.url());
        }
        // AUTHORITY is host and port without the scheme, unlike URL.
        if (auto at = expected.find("AUTHORITY"); at != std::string::npos) {
            expected.replace(at, 9, "127.0.0.1:" + std::to_string(sim.port()));
        }
        EXPECT_EQ(session.error().display(), expected) << c.name;
        // Exactly one record shows that the stall was really met and that connect did not try the
        // step again.
        EXPECT_EQ(sim.records_of("fault").size(), 1u) << c.name;
        sim_.reset();
    }
}

}  // namespace
