#include "config.hpp"

#include <gtest/gtest.h>
#include <keyutils.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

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
    auto config =
        load(write("hotkeys = []\n[broker]\nbase_url = \"u\"\nbroker_type = { ibkr = {} }\n"));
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
        {"ibkr still needs base_url", "[broker]\nbroker_type = \"ibkr\"\n",
         "missing field `base_url`"},
        {"upper-case broker type", "[broker]\nbase_url = \"u\"\nbroker_type = \"DXTRADE\"\n",
         "unknown variant `DXTRADE`"},
        {"client id outside i32", "[broker]\nbase_url = \"u\"\nclient_id = 3000000000\n",
         "expected i32"},
        {"wrong type", "[broker]\nbase_url = 5\n", "invalid type: integer, expected a string"},
        {"negative refresh", "[broker]\nbase_url = \"u\"\n[tui]\nrefresh_ms = -1\n",
         "expected u64"},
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

TEST_F(ConfigFile, MissingFileSaysHowToCreateIt) {
    const std::string missing = (dir_ / "absent.toml").string();
    auto config = load(missing);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().display(), "config error: Config file not found: " + missing +
                                            ". Copy config.example.toml to " + missing);
}

std::string dotted_key(std::size_t parts) {
    std::string key = "k";
    for (std::size_t i = 1; i < parts; ++i) key += ".k";
    return key;
}

// Files the reader must refuse before parsing, and their neighbours just inside the limits.
TEST_F(ConfigFile, OnlyRegularFilesOfBoundedSizeAndDepthAreRead) {
    const std::string broker = "[broker]\nbase_url = \"u\"\n";
    const struct {
        const char* name;
        std::function<std::string()> make;  // returns the path to load
        const char* error;                  // nullptr: loads
    } cases[] = {
        {"directory", [&] { return dir_.string(); }, "Failed to read"},
        {"fifo",
         [&] {
             const auto path = dir_ / "fifo.toml";
             EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
             return path.string();
         },
         "not a regular file"},
        {"link to a device",
         [&] {
             const auto path = dir_ / "zero.toml";
             fs::create_symlink("/dev/zero", path);
             return path.string();
         },
         "not a regular file"},
        {"not UTF-8", [&] { return write("[broker]\nbase_url = \"\xff\"\n"); }, "valid UTF-8"},
        {"one byte over 1 MiB",
         [&] { return write(broker + "#" + std::string(1024 * 1024 - broker.size(), 'x')); },
         "larger than 1 MiB (1048577 bytes)"},
        {"exactly 1 MiB",
         [&] { return write(broker + "#" + std::string(1024 * 1024 - broker.size() - 1, 'x')); },
         nullptr},
        {"dotted key of 64 parts", [&] { return write(dotted_key(64) + " = 1\n" + broker); },
         nullptr},
        {"dotted key of 65 parts", [&] { return write(dotted_key(65) + " = 1\n" + broker); },
         "nesting deeper than 64 levels at line 1"},
        {"dotted key of 50000 parts", [&] { return write(dotted_key(50000) + " = 1\n"); },
         "nesting deeper than 64 levels"},
        {"table header of 65 parts", [&] { return write(broker + "[" + dotted_key(65) + "]\n"); },
         "nesting deeper than 64 levels at line 3"},
        {"arrays nested 65 deep",
         [&] {
             return write(broker + "a = " + std::string(65, '[') + std::string(65, ']') + "\n");
         },
         "nesting deeper than 64 levels"},
        {"inline tables in a deep table",
         [&] {
             return write(broker + "[" + dotted_key(60) + "]\nx = {a = {b = {c = {d = 1}}}}\n");
         },
         "nesting deeper than 64 levels at line 4"},
        {"brackets inside strings do not count",
         [&] {
             return write(broker + "a = \"" + std::string(100, '[') + "\"\nb = '''\n" +
                          std::string(100, '{') + "'''\n");
         },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.make();
        auto config = load(path);
        if (c.error == nullptr) {
            EXPECT_TRUE(config) << config.error().display();
            continue;
        }
        ASSERT_FALSE(config);
        const std::string text = config.error().display();
        EXPECT_TRUE(text.starts_with("config error: Failed to read " + path + ": ") ||
                    text.starts_with("config error: Failed to parse " + path + ": "))
            << text;
        EXPECT_NE(text.find(c.error), std::string::npos) << text;
    }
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

// Files may grow to `bytes` only while this lives (writes past it fail with EFBIG).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_handler_);
    }

private:
    rlimit saved_{};
    void (*previous_handler_)(int) = nullptr;
};

std::vector<std::string> file_names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A move that fails keeps the file as it was, loads all the same, and says so in one line.
TEST_F(ConfigFile, FailedMoveKeepsTheFileAndSaysWhy) {
    const std::string text =
        "[broker]\nbase_url = \"https://demo.example\"\nusername = \"a\"\npassword = \"b\"\n";
    RefusingStore refusing;
    const struct {
        const char* name;
        fs::perms mode;
        bool refuse;  // otherwise the rewrite fails: no room to write the new file
        const char* why;
        bool others_can_read;
    } cases[] = {
        {"store refuses, private file", fs::perms::owner_read | fs::perms::owner_write, true,
         "Failed to save username to keyring: refused", false},
        {"store refuses, readable file", fs::perms(0644), true,
         "Failed to save username to keyring: refused", true},
        {"rewrite fails", fs::perms(0640), false, "File too large", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write(text);
        fs::permissions(path, c.mode);
        std::vector<std::string> warnings;
        auto collect = [&](const std::string& line) { warnings.push_back(line); };
        Result<Config> config;
        if (c.refuse) {
            config = Config::load(path, refusing, collect);
        } else {
            FileSizeLimit limit(16);
            config = Config::load(path, keyring_.store(), collect);
        }
        ASSERT_TRUE(config) << config.error().display();
        EXPECT_FALSE(config->broker.username);
        EXPECT_EQ(read(path), text);
        EXPECT_EQ(file_names(dir_), std::vector<std::string>{"config.toml"});
        ASSERT_EQ(warnings.size(), 1u);
        const std::string& line = warnings[0];
        EXPECT_TRUE(line.starts_with("[config] The credentials were not moved out of " + path))
            << line;
        EXPECT_NE(line.find(c.why), std::string::npos) << line;
        EXPECT_NE(line.find("They stay in that file"), std::string::npos) << line;
        EXPECT_EQ(line.find("group or others can read") != std::string::npos, c.others_can_read)
            << line;
        EXPECT_EQ(line.find("\"b\""), std::string::npos) << line;
    }
}

TEST_F(ConfigFile, SymlinkedFileKeepsItsLinkAndItsTargetIsRewritten) {
    const fs::path real_dir = dir_ / "dotfiles";
    const fs::path link_dir = dir_ / "config";
    fs::create_directories(real_dir);
    fs::create_directories(link_dir);
    const fs::path target = real_dir / "tarnwick.toml";
    std::ofstream(target) << "[broker]\nbase_url = \"u\"\nusername = \"a\"\npassword = \"b\"\n";
    // Two links in a chain: config/config.toml -> config/middle.toml -> dotfiles/tarnwick.toml
    fs::create_symlink(target, link_dir / "middle.toml");
    fs::create_symlink("middle.toml", link_dir / "config.toml");

    auto config = load((link_dir / "config.toml").string());
    ASSERT_TRUE(config) << config.error().display();
    EXPECT_EQ(fs::read_symlink(link_dir / "config.toml"), "middle.toml");
    EXPECT_EQ(fs::read_symlink(link_dir / "middle.toml"), target);
    EXPECT_EQ(read(target.string()).find("password"), std::string::npos);
    EXPECT_EQ(keyring_.secret("password"), "b");
    EXPECT_EQ(file_names(real_dir), std::vector<std::string>{"tarnwick.toml"});
    EXPECT_EQ(file_names(link_dir), (std::vector<std::string>{"config.toml", "middle.toml"}));
}

TEST_F(ConfigFile, LeftoverTemporaryFilesAreRemovedByTheNextRewrite) {
    const std::string path =
        write("[broker]\nbase_url = \"u\"\nusername = \"a\"\npassword = \"b\"\n");
    // What a killed rewrite leaves, next to files that only look alike.
    for (const char* name : {"config.toml.tmp-Ab12Cd", "config.toml.tmp-zzzzzz"}) write("x", name);
    for (const char* name : {"config.toml.backup", "config.toml.tmp-notes",
                             "config.toml.tmp-a.b.cd", "other.toml.tmp-Ab12Cd"}) {
        write("keep", name);
    }
    fs::create_directory(dir_ / "config.toml.tmp-dir123");

    auto config = load(path);
    ASSERT_TRUE(config) << config.error().display();
    EXPECT_EQ(file_names(dir_),
              (std::vector<std::string>{"config.toml", "config.toml.backup",
                                        "config.toml.tmp-a.b.cd", "config.toml.tmp-dir123",
                                        "config.toml.tmp-notes", "other.toml.tmp-Ab12Cd"}));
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
