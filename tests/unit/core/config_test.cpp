#include <keyutils.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "config.hpp"
#include "credentials.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// A fresh keyring private to this test process, so no real credentials are touched.
class PrivateKeyring {
public:
    PrivateKeyring()
        : serial_(add_key("keyring", "tarnwick-test", nullptr, 0, KEY_SPEC_PROCESS_KEYRING)),
          store_(make_keyring_store(serial_)) {}
    ~PrivateKeyring() { keyctl_invalidate(serial_); }
    bool ok() const { return serial_ > 0; }
    CredentialStore& store() { return *store_; }
    std::optional<std::string> secret(const std::string& user) {
        auto value = store_->get_entry(user)->get_secret();
        return value ? std::optional<std::string>(*value) : std::nullopt;
    }

private:
    key_serial_t serial_;
    std::unique_ptr<CredentialStore> store_;
};

class ConfigFile : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("tarnwick-config-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ASSERT_TRUE(keyring_.ok());
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string write(const std::string& text, const std::string& name = "config.toml") {
        const fs::path path = dir_ / name;
        std::ofstream(path) << text;
        return path.string();
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }
    Result<Config> load(const std::string& path) { return Config::load(path, keyring_.store()); }

    fs::path dir_;
    PrivateKeyring keyring_;
};

TEST_F(ConfigFile, MinimalFileTakesEveryDefault) {
    auto config = load(write("[broker]\nbase_url = \"https://demo.example\"\n"));
    ASSERT_TRUE(config) << config.error().display();
    EXPECT_EQ(config->broker.broker_type, BrokerType::dxtrade);
    EXPECT_EQ(config->broker.base_url, "https://demo.example");
    EXPECT_FALSE(config->broker.gateway_address);
    EXPECT_FALSE(config->broker.client_id);
    EXPECT_FALSE(config->account.id);
    EXPECT_FALSE(config->account.allow_live);
    EXPECT_EQ(config->tui.refresh_ms, 100u);
    EXPECT_EQ(config->hotkeys, default_hotkeys());
    EXPECT_FALSE(config->theme);
}

TEST_F(ConfigFile, FullFileReadsEveryKey) {
    auto config = load(write(R"(theme = "dark"
unknown_top = [1, 2]
[broker]
broker_type = "ibkr"
base_url = "http://localhost"
gateway_address = "127.0.0.1:4002"
client_id = -5
ignored = true
[account]
id = "U123"
allow_live = true
[tui]
refresh_ms = 250
debug_log = "tui.log"
[[hotkeys]]
key = "F1"
action = "limit_buy"
quantity = 3
price_offset = 0.5
)"));
    ASSERT_TRUE(config) << config.error().display();
    EXPECT_EQ(config->broker.broker_type, BrokerType::ibkr);
    EXPECT_EQ(config->broker.gateway_address, "127.0.0.1:4002");
    EXPECT_EQ(config->broker.client_id, -5);
    EXPECT_EQ(config->account.id, "U123");
    EXPECT_TRUE(config->account.allow_live);
    EXPECT_EQ(config->tui.refresh_ms, 250u);
    EXPECT_EQ(config->tui.debug_log, "tui.log");
    ASSERT_EQ(config->hotkeys.size(), 1u);
    EXPECT_EQ(config->hotkeys[0], (HotkeyBinding{"F1", "limit_buy", 3.0, 0.5}));
    EXPECT_EQ(config->theme, "dark");
}

TEST_F(ConfigFile, BrokerTypeAsSingleKeyTableAndEmptyHotkeys) {
    auto config = load(write("hotkeys = []\n[broker]\nbase_url = \"u\"\nbroker_type = { ibkr = {} }\n"));
    ASSERT_TRUE(config) << config.error().display();
    EXPECT_EQ(config->broker.broker_type, BrokerType::ibkr);
    EXPECT_TRUE(config->hotkeys.empty());
}

TEST_F(ConfigFile, SchemaAndSyntaxErrorsAreParseErrors) {
    const struct {
        const char* name;
        const char* text;
        const char* detail;
    } cases[] = {
        {"no broker table", "[account]\nid = \"1\"\n", "missing field `broker`"},
        {"ibkr still needs base_url", "[broker]\nbroker_type = \"ibkr\"\n", "missing field `base_url`"},
        {"upper-case broker type", "[broker]\nbase_url = \"u\"\nbroker_type = \"DXTRADE\"\n",
         "unknown variant `DXTRADE`"},
        {"client id outside i32", "[broker]\nbase_url = \"u\"\nclient_id = 3000000000\n",
         "expected i32"},
        {"wrong type", "[broker]\nbase_url = 5\n", "invalid type: integer, expected a string"},
        {"negative refresh", "[broker]\nbase_url = \"u\"\n[tui]\nrefresh_ms = -1\n", "expected u64"},
        {"hotkey without action", "[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"F1\"\n",
         "missing field `action`"},
        {"account not a table", "account = 3\n[broker]\nbase_url = \"u\"\n",
         "expected a table for key `account`"},
        {"syntax", "[broker\nbase_url = \"u\"\n", "line 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write(c.text);
        auto config = load(path);
        ASSERT_FALSE(config);
        const std::string text = config.error().display();
        EXPECT_EQ(text.rfind("config error: Failed to parse " + path + ": ", 0), 0u) << text;
        EXPECT_NE(text.find(c.detail), std::string::npos) << text;
    }
}

TEST_F(ConfigFile, MissingUnreadableAndNonUtf8Files) {
    const std::string missing = (dir_ / "absent.toml").string();
    auto config = load(missing);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().display(), "config error: Config file not found: " + missing +
                                            ". Copy config.example.toml to " + missing);

    const std::string binary = write("[broker]\nbase_url = \"\xff\"\n", "binary.toml");
    config = load(binary);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().display().rfind("config error: Failed to read " + binary + ": ", 0), 0u);

    config = load(dir_.string());
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().display().rfind("config error: Failed to read ", 0), 0u);
}

TEST_F(ConfigFile, CredentialsMoveIntoTheStoreAndOutOfTheFile) {
    const std::string path = write(R"([broker]
base_url = "https://demo.example"
username = "trader"
password = "s3cret pass"
[account]
id = "ACC"
)");
    auto config = load(path);
    ASSERT_TRUE(config) << config.error().display();
    EXPECT_FALSE(config->broker.username);
    EXPECT_FALSE(config->broker.password);
    EXPECT_EQ(keyring_.secret("username"), "trader");
    EXPECT_EQ(keyring_.secret("password"), "s3cret pass");

    const std::string rewritten = read(path);
    EXPECT_EQ(rewritten.find("username"), std::string::npos);
    EXPECT_EQ(rewritten.find("s3cret"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

    // The rewritten file loads to the same configuration and is left alone.
    auto again = load(path);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(again->account.id, "ACC");
    EXPECT_EQ(again->hotkeys, default_hotkeys());
    EXPECT_EQ(read(path), rewritten);
}

TEST_F(ConfigFile, IncompleteCredentialsAreDroppedButNotMigrated) {
    const char* texts[] = {
        "[broker]\nbase_url = \"u\"\nusername = \"trader\"\n",
        "[broker]\nbase_url = \"u\"\nusername = \"\"\npassword = \"p\"\n",
        "[broker]\nbase_url = \"u\"\nusername = \"trader\"\npassword = \"\"\n",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const std::string path = write(text);
        auto config = load(path);
        ASSERT_TRUE(config) << config.error().display();
        EXPECT_FALSE(config->broker.username);
        EXPECT_FALSE(config->broker.password);
        EXPECT_EQ(read(path), text);
        EXPECT_FALSE(keyring_.secret("username"));
    }
}

class RefusingEntry final : public CredentialEntry {
public:
    std::expected<void, std::string> set_secret(const std::string&) override {
        return std::unexpected("refused");
    }
    std::expected<std::string, std::string> get_secret() const override {
        return std::unexpected("refused");
    }
};
class RefusingStore final : public CredentialStore {
public:
    std::unique_ptr<CredentialEntry> get_entry(const std::string&) override {
        return std::make_unique<RefusingEntry>();
    }
};

TEST_F(ConfigFile, FailedMigrationStillLoadsAndKeepsTheFile) {
    const std::string text = "[broker]\nbase_url = \"u\"\nusername = \"a\"\npassword = \"b\"\n";
    const std::string path = write(text);
    RefusingStore store;
    auto config = Config::load(path, store);
    ASSERT_TRUE(config) << config.error().display();
    EXPECT_FALSE(config->broker.username);
    EXPECT_EQ(read(path), text);
}

TEST(DefaultConfigPath, ComesFromHome) {
    const char* saved = std::getenv("HOME");
    const std::string old = saved ? saved : "";
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(default_config_path().value(), "/home/someone/.config/tarnwick/config.toml");
    unsetenv("HOME");
    EXPECT_EQ(default_config_path().error().display(),
              "config error: Cannot determine home directory");
    if (saved) setenv("HOME", old.c_str(), 1);
}

}  // namespace
}  // namespace tarnwick
