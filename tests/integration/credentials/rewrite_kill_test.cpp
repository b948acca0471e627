// The credential move killed with SIGKILL at random points: afterwards the configuration file
// is always the complete old or the complete new text, and the credentials are in the file
// or in the store, never in neither. The store is a private session keyring.
#include <gtest/gtest.h>
#include <keyutils.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "config/config.hpp"
#include "credentials/store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarnwick;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 300;
constexpr auto kTimeBudget = std::chrono::seconds(60);

const std::string kOld =
    "# my settings\n[broker]\nbase_url = \"https://127.0.0.1:9\"\nusername = \"trader\"\n"
    "password = \"s3cret\"\n\n[account]\nid = \"A1\"\n";
const std::string kNew =
    "# my settings\n[broker]\nbase_url = \"https://127.0.0.1:9\"\n\n[account]\nid = \"A1\"\n";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Loads `path` in a child process; kills it after `delay` when given, else lets it finish.
void load_in_child(const fs::path& path, CredentialStore& store,
                   std::optional<Clock::duration> delay = std::nullopt) {
    const pid_t pid = fork();
    if (pid == 0) {
        (void)Config::load(path.string(), store, [](const std::string&) {});
        _exit(0);
    }
    if (delay) {
        std::this_thread::sleep_for(*delay);
        kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
}

TEST(KilledCredentialMove, LeavesTheOldOrTheNewFileAndTheCredentialsSomewhere) {
    ASSERT_GE(keyctl_join_session_keyring(nullptr), 0);
    auto store = make_keyring_store(KEY_SPEC_SESSION_KEYRING);
    const fs::path dir = fs::temp_directory_path() / ("tarnwick-kill-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path path = dir / "config.toml";
    auto fresh = [&] {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << kOld;
        keyctl_clear(KEY_SPEC_SESSION_KEYRING);
    };
    auto secret = [&](const char* user) {
        auto value = store->get_entry(user)->get_secret();
        return value ? *value : std::string();
    };

    // How long one whole move takes here sets the range the kill points are drawn from.
    fresh();
    const auto start = Clock::now();
    load_in_child(path, *store);
    const auto whole = Clock::now() - start;
    ASSERT_EQ(read_file(path), kNew);

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<long long> delay_ns(
        0, std::chrono::duration_cast<std::chrono::nanoseconds>(whole).count() * 3 / 2);
    int old_files = 0;
    int new_files = 0;
    const auto budget_end = Clock::now() + kTimeBudget;
    for (int run = 0; run < kRuns && Clock::now() < budget_end; ++run) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", run " + std::to_string(run));
        fresh();
        load_in_child(path, *store, std::chrono::nanoseconds(delay_ns(random)));
        const std::string text = read_file(path);
        if (text == kOld) {
            ++old_files;
        } else {
            ASSERT_EQ(text, kNew);
            ++new_files;
            ASSERT_EQ(secret("username"), "trader");
            ASSERT_EQ(secret("password"), "s3cret");
        }
    }
    RecordProperty("old_files", old_files);
    RecordProperty("new_files", new_files);
    std::cout << "killed moves: " << old_files << " left the old file, " << new_files
              << " the new one\n";

    // The next move that completes removes what the killed ones left behind.
    const auto leftovers = std::distance(fs::directory_iterator(dir), fs::directory_iterator()) - 1;
    std::cout << "temporary files left by killed moves: " << leftovers << "\n";
    fresh();
    load_in_child(path, *store);
    EXPECT_EQ(read_file(path), kNew);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"config.toml"});
    fs::remove_all(dir);
}

}  // namespace
