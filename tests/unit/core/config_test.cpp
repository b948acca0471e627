/*
 * Runs Config::load on files written to a temporary directory and checks the values read, the
 * exact messages, and the move of credentials from the file into a kernel keyring. The ConfigFile
 * fixture owns the directory, the keyring and the list of warnings, and its load empties that list
 * first, so a check sees the lines of one load. Defaults, keys and error texts come first, then
 * the limits on what is read, then the rewrite that takes the credentials out and what a failed
 * one leaves. The default path is tested without the fixture, through the HOME variable.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>
#include <keyutils.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "credentials/store.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// A fresh keyring private to this test process, so no real credentials are touched.
class PrivateKeyring {
public:
    // serial_ is declared before store_ and so is set first; swapping the two members would hand
    // the store an uninitialised serial. A failed add_key returns -1, which ok() turns into a
    // failure of SetUp.
    PrivateKeyring()
        : serial_(add_key("keyring", "tarnwick-test", nullptr, 0, KEY_SPEC_PROCESS_KEYRING)),
          store_(make_keyring_store(serial_)) {}
    // Makes the keyring unusable at once, so stored secrets do not outlive the fixture of the test
    // that saved them.
    ~PrivateKeyring() { keyctl_invalidate(serial_); }
    bool ok() const { return serial_ > 0; }
    CredentialStore& store() { return *store_; }
    // Empties the keyring but keeps it, so a test that loops over cases can tell which case stored
    // a secret.
    void clear() { keyctl_clear(serial_); }
    // A failed read and a missing entry both come back as nullopt, which lets a test check that
    // nothing was stored.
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
        // The process id and the test name keep directories apart when tests run side by side. An
        // id can come round again, so whatever an earlier run left under the same name is removed
        // first.
        dir_ = fs::temp_directory_path() /
               ("tarnwick-config-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on without
        // its private keyring.
        ASSERT_TRUE(keyring_.ok());
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Replaces the content of an existing file but keeps its mode, so a case that depends on the
    // mode sets it after this call. The temporary stream closes at the end of its statement, so
    // the text is in the file before the path is returned.
    std::string write(const std::string& text, const std::string& name = "config.toml") {
        const fs::path path = dir_ / name;
        std::ofstream(path) << text;
        return path.string();
    }
    // Returns every byte, line ends included, so results can be compared exactly. A file that does
    // not open gives an empty string, the same as an empty file.
    static std::string read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }
    // The keyring is not emptied here: secrets stay from one load to the next within a test unless
    // it calls clear().
    Result<Config> load(const std::string& path) {
        warnings_.clear();
        return Config::load(path, keyring_.store(),
                            [this](const std::string& line) { warnings_.push_back(line); });
    }

    fs::path dir_;
    std::vector<std::string> warnings_;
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
    // The default hotkeys come in only when the key is missing; a list written as empty stays
    // empty, as a later test shows.
    EXPECT_EQ(config->hotkeys, default_hotkeys());
    EXPECT_FALSE(config->theme);
    // The risk limits that hold without a [risk] table: only the band and the duplicate window.
    EXPECT_FALSE(config->risk.max_order_quantity);
    EXPECT_FALSE(config->risk.max_order_notional);
    EXPECT_EQ(config->risk.price_band_percent, 5.0);
    EXPECT_FALSE(config->risk.max_open_orders);
    EXPECT_FALSE(config->risk.max_orders_per_minute);
    EXPECT_EQ(config->risk.duplicate_window_ms, 2000u);
    EXPECT_TRUE(config->risk.allowed_symbols.empty());
    EXPECT_TRUE(config->risk.blocked_symbols.empty());
    EXPECT_FALSE(config->risk.refuse_reversal);
}

TEST_F(ConfigFile, RiskTableReadsEveryKey) {
    // The two zeros matter: they must be read as values that were set, and not bring back the
    // defaults of 5 percent and 2000 ms.
    auto config = load(write(R"([broker]
base_url = "u"
[risk]
max_order_quantity = 10000
max_order_notional = 250000.5
price_band_percent = 0
max_open_orders = 20
max_orders_per_minute = 30
duplicate_window_ms = 0
allowed_symbols = ["AAPL", "MSFT"]
blocked_symbols = ["GME"]
refuse_reversal = true
)"));
    ASSERT_TRUE(config) << config.error().display();
    EXPECT_TRUE(warnings_.empty());
    // The file writes this limit as a whole number and the next one with a fraction; both forms
    // are accepted.
    EXPECT_EQ(config->risk.max_order_quantity, 10000.0);
    EXPECT_EQ(config->risk.max_order_notional, 250000.5);
    EXPECT_EQ(config->risk.price_band_percent, 0.0);
    EXPECT_EQ(config->risk.max_open_orders, 20u);
    EXPECT_EQ(config->risk.max_orders_per_minute, 30u);
    EXPECT_EQ(config->risk.duplicate_window_ms, 0u);
    EXPECT_EQ(config->risk.allowed_symbols, (std::vector<std::string>{"AAPL", "MSFT"}));
    EXPECT_EQ(config->risk.blocked_symbols, (std::vector<std::string>{"GME"}));
    EXPECT_TRUE(config->risk.refuse_reversal);
}

// The shipped example names every [risk] key with the value it has when left out.
TEST_F(ConfigFile, ExampleFileLoadsWithTheDefaultRiskLimits) {
    std::ifstream example(std::string(TARNWICK_TEST_DATA) + "/../../config.example.toml");
    ASSERT_TRUE(example);
    std::stringstream text;
    text << example.rdbuf();
    // Loads a copy in the fixture's directory, so nothing that load does to a file can touch the
    // example itself.
    auto config = load(write(text.str()));
    ASSERT_TRUE(config) << config.error().display();
    EXPECT_TRUE(warnings_.empty());
    // Compares the whole struct, so an example value that drifts away from its default fails here.
    EXPECT_EQ(config->risk, RiskConfig{});
    for (const char* key : {"max_order_quantity", "max_order_notional", "price_band_percent",
                            "max_open_orders", "max_orders_per_minute", "duplicate_window_ms",
                            "allowed_symbols", "blocked_symbols", "refuse_reversal"}) {
        // A text search, so a key that is commented out counts as well. That is needed for limits
        // such as max_order_quantity, which are unset by default and have no value for "no limit",
        // since 0 is refused.
        EXPECT_NE(text.str().find(std::string(key) + " = "), std::string::npos) << key;
    }
}

TEST_F(ConfigFile, FullFileReadsEveryKey) {
    // theme and unknown_top stand before the first header, because in TOML a key after a header
    // belongs to that table. The unknown keys must not stop the file from loading.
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
[connection]
ping_after_ms = 5000
reconnect_max_ms = 30000
[[hotkeys]]
key = "F1"
action = "limit_buy"
quantity = 3
price_offset = 0.5
)"));
    ASSERT_TRUE(config) << config.error().display();
    EXPECT_EQ(config->connection.ping_after_ms, 5000u);
    EXPECT_EQ(config->connection.stall_limit_ms, 10000u);  // the default
    EXPECT_EQ(config->connection.reconnect_max_ms, 30000u);
    EXPECT_EQ(config->broker.broker_type, BrokerType::ibkr);
    EXPECT_EQ(config->broker.gateway_address, "127.0.0.1:4002");
    // The client id is signed, so a negative number is a valid value here, unlike for the
    // millisecond settings.
    EXPECT_EQ(config->broker.client_id, -5);
    EXPECT_EQ(config->account.id, "U123");
    EXPECT_TRUE(config->account.allow_live);
    EXPECT_EQ(config->tui.refresh_ms, 250u);
    EXPECT_EQ(config->tui.debug_log, "tui.log");
    // One entry in the file gives a list of one: the file's hotkeys replace the defaults and are
    // not added to them. The assertion also guards the index below.
    ASSERT_EQ(config->hotkeys.size(), 1u);
    // The quantity is written as the integer 3 and read as 3.0.
    EXPECT_EQ(config->hotkeys[0], (HotkeyBinding{"F1", "limit_buy", 3.0, 0.5}));
    EXPECT_EQ(config->theme, "dark");
}

TEST_F(ConfigFile, BrokerTypeAsSingleKeyTableAndEmptyHotkeys) {
    // The broker type may be a string or a table whose single key is the name, and both must give
    // the same value. hotkeys has to come before the [broker] header, or it would be read as a key
    // of that table.
    auto config =
        load(write("hotkeys = []\n[broker]\nbase_url = \"u\"\nbroker_type = { ibkr = {} }\n"));
    ASSERT_TRUE(config) << config.error().display();
    EXPECT_EQ(config->broker.broker_type, BrokerType::ibkr);
    EXPECT_TRUE(config->hotkeys.empty());
}

// The detail after "Failed to parse {path}: " and the warning lines, for files that do not
// load or load with unknown keys.
TEST_F(ConfigFile, MessagesPointToTheFix) {
    // Keys are known per table: refresh_ms under [broker] is reported although [tui] has such a
    // key, and gets no suggestion from there. Lines and columns count from 1. In the zero quantity
    // case the key takes 18 characters and the equals sign with its blanks 3, so the value stands
    // at column 22. The quantity limit must lie strictly between its bounds, so 1e9 itself is
    // refused.
    const struct {
        const char* name;
        const char* text;
        const char* error;  // nullptr: loads; otherwise the start of the detail
        // Compared in full and for every case, so an empty list demands that the load gave no
        // warning at all.
        std::vector<std::string> warnings;
    } cases[] = {
        {"no broker table",
         "[account]\nid = \"1\"\n",
         "missing table [broker] (e.g. [broker] with base_url = \"https://…\")",
         {}},
        {"ibkr still needs base_url",
         "[broker]\nbroker_type = \"ibkr\"\n",
         "missing key base_url in [broker] (e.g. base_url = \"https://…\")",
         {}},
        {"misspelt base_url",
         "[broker]\nbroker_type = \"dxtrade\"\nbaseurl = \"https://x\"\n",
         "missing key base_url in [broker] (e.g. base_url = \"https://…\")",
         {"[config] unknown key baseurl in [broker] at line 3 — did you mean base_url?"}},
        {"unknown keys are only warned about",
         "theme = \"dark\"\nThem = 1\n[broker]\nbase_url = \"u\"\nrefresh_ms = 5\n[tui]\n"
         "refresh = 10\n[[hotkeys]]\nkey = \"F1\"\naction = \"limit_buy\"\nqty = 1\n",
         nullptr,
         {"[config] unknown key Them at the top level at line 2 — did you mean theme?",
          "[config] unknown key refresh_ms in [broker] at line 5",
          "[config] unknown key refresh in [tui] at line 7 — did you mean refresh_ms?",
          "[config] unknown key qty in [[hotkeys]] at line 11"}},
        {"hotkey without action",
         "[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"F1\"\n",
         "missing key action in [[hotkeys]] entry 1 at line 3 (e.g. action = \"limit_buy\")",
         {}},
        {"upper-case broker type",
         "[broker]\nbase_url = \"u\"\nbroker_type = \"DXTRADE\"\n",
         "unknown variant `DXTRADE`, expected `dxtrade` or `ibkr`",
         {}},
        {"client id outside i32",
         "[broker]\nbase_url = \"u\"\nclient_id = 3000000000\n",
         "invalid value: integer `3000000000`, expected i32",
         {}},
        {"wrong type", "[broker]\nbase_url = 5\n", "invalid type: integer, expected a string", {}},
        {"negative refresh",
         "[broker]\nbase_url = \"u\"\n[tui]\nrefresh_ms = -1\n",
         "invalid value: integer `-1`, expected u64",
         {}},
        {"negative stall limit",
         "[broker]\nbase_url = \"u\"\n[connection]\nstall_limit_ms = -5\n",
         "invalid value: integer `-5`, expected u64 for key `connection.stall_limit_ms`",
         {}},
        {"a mistyped connection key",
         "[broker]\nbase_url = \"u\"\n[connection]\nping_afer_ms = 5\n",
         nullptr,
         {"[config] unknown key ping_afer_ms in [connection] at line 4 — did you mean "
          "ping_after_ms?"}},
        {"a risk limit of zero",
         "[broker]\nbase_url = \"u\"\n[risk]\nmax_order_quantity = 0\n",
         "invalid value: integer `0`, expected a number above 0 and below 1000000000 (a bound "
         "no setting can raise) for key `risk.max_order_quantity` at line 4, column 22",
         {}},
        {"a quantity limit at the hard bound",
         "[broker]\nbase_url = \"u\"\n[risk]\nmax_order_quantity = 1e9\n",
         "invalid value: float `1000000000`, expected a number above 0 and below 1000000000",
         {}},
        {"a negative value limit",
         "[broker]\nbase_url = \"u\"\n[risk]\nmax_order_notional = -5.5\n",
         "invalid value: float `-5.5`, expected a finite number above 0 for key "
         "`risk.max_order_notional`",
         {}},
        {"a band that is not a number",
         "[broker]\nbase_url = \"u\"\n[risk]\nprice_band_percent = nan\n",
         "invalid value: float `NaN`, expected a finite number at least 0 for key "
         "`risk.price_band_percent`",
         {}},
        {"no open orders at all",
         "[broker]\nbase_url = \"u\"\n[risk]\nmax_open_orders = 0\n",
         "invalid value: integer `0`, expected an integer above 0 (leave the key out for no "
         "limit) for key `risk.max_open_orders`",
         {}},
        {"a fractional order rate",
         "[broker]\nbase_url = \"u\"\n[risk]\nmax_orders_per_minute = 2.5\n",
         "invalid type: float, expected an integer for key `risk.max_orders_per_minute`",
         {}},
        {"a negative duplicate window",
         "[broker]\nbase_url = \"u\"\n[risk]\nduplicate_window_ms = -1\n",
         "invalid value: integer `-1`, expected u64 for key `risk.duplicate_window_ms`",
         {}},
        {"a symbol list of one string",
         "[broker]\nbase_url = \"u\"\n[risk]\nblocked_symbols = \"GME\"\n",
         "invalid type: string, expected an array of strings for key `risk.blocked_symbols`",
         {}},
        {"a number in a symbol list",
         "[broker]\nbase_url = \"u\"\n[risk]\nallowed_symbols = [\"AAPL\", 5]\n",
         "invalid type: integer, expected a string for key `risk.allowed_symbols[1]`",
         {}},
        {"an empty symbol",
         "[broker]\nbase_url = \"u\"\n[risk]\nallowed_symbols = [\"\"]\n",
         "invalid value: empty string, expected a symbol for key `risk.allowed_symbols[0]`",
         {}},
        {"a mistyped risk key",
         "[broker]\nbase_url = \"u\"\n[risk]\nmax_order_qty = 5\n",
         nullptr,
         {"[config] unknown key max_order_qty in [risk] at line 4 — did you mean "
          "max_order_quantity?"}},
        {"risk not a table",
         "risk = true\n[broker]\nbase_url = \"u\"\n",
         "invalid type: boolean, expected a table for key `risk`",
         {}},
        {"account not a table",
         "account = 3\n[broker]\nbase_url = \"u\"\n",
         "invalid type: integer, expected a table for key `account`",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write(c.text);
        auto config = load(path);
        // Comes before the branch on the result because a file that fails can still give warnings:
        // the misspelt base_url case expects both the suggestion and the error.
        EXPECT_EQ(warnings_, c.warnings);
        if (c.error == nullptr) {
            EXPECT_TRUE(config) << config.error().display();
            continue;
        }
        // Leaves the whole test and not just this case, because error() below may only be read
        // from a failed load.
        ASSERT_FALSE(config);
        const std::string prefix = "config error: Failed to parse " + path + ": ";
        // Compares only as far as the expected text reaches, so a case may leave out the key and
        // position that follow, as the one with the client id does.
        EXPECT_EQ(config.error().display().substr(0, prefix.size() + std::strlen(c.error)),
                  prefix + c.error);
    }
}

// Syntax errors keep the reader's line and column and show the line, made harmless; a line
// that holds a password is never shown.
TEST_F(ConfigFile, SyntaxErrorsShowTheLine) {
    const struct {
        const char* name;
        const char* text;
        const char* shown;  // what follows "at line L, column C"
    } cases[] = {
        {"missing equals sign", "[broker]\nbase_url \"https://x\"\n",
         "at line 2, column 10: base_url \"https://x\""},
        {"control characters", "[broker]\nbase_url = \"u\" \x1b[31m\n",
         "at line 2, column 16: base_url = \"u\" \\x1b[31m"},
        {"a C1 control",
         "[broker]\nbase_url = \"u\" \xc2\x9b"
         "31m\n",
         ": base_url = \"u\" \\xc2\\x9b31m"},
        {"unterminated header", "[broker\nbase_url = \"u\"\n", "at line 1, column 8: [broker"},
        {"password line", "[broker]\nbase_url = \"u\"\npassword = \"hunter2\"hunter2\n",
         ": syntax error at line 3, column 21 (the line holds a password and is not shown)"},
        {"inside a password", "[broker]\nbase_url = \"u\"\npassword = \"\"\"hunter2\n",
         "(the line holds a password and is not shown)"},
        {"a password key in capitals", "[broker]\nbase_url = \"u\"\nPassWord = \"\"\"hunter2\n",
         "(the line holds a password and is not shown)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write(c.text);
        auto config = load(path);
        ASSERT_FALSE(config);
        const std::string text = config.error().display();
        EXPECT_TRUE(text.starts_with("config error: Failed to parse " + path + ": ")) << text;
        // The expected text must be the end of the message, so nothing more of the file can follow
        // it.
        EXPECT_TRUE(text.ends_with(c.shown)) << text;
        // An unclosed triple quote can put the error past the line that holds the password, so the
        // word is searched for in the whole message.
        EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
        EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    }
}

TEST_F(ConfigFile, MissingFileSaysWhereTheExampleIsAndHowToCopyIt) {
    // The folder has a blank in its name and does not exist, so the suggested commands must quote
    // the paths and create the folder before the copy.
    const fs::path missing = dir_ / "new folder" / "config.toml";
    auto config = load(missing.string());
    ASSERT_FALSE(config);
    const std::string text = config.error().display();
    const std::string documented = "config error: Config file not found: " + missing.string() +
                                   ". Copy config.example.toml to " + missing.string() + ". ";
    // This fixed part comes first; the place of the example and the shell commands follow it and
    // are checked one by one.
    ASSERT_TRUE(text.starts_with(documented)) << text;
    EXPECT_NE(text.find("config.example.toml is in the repository root"), std::string::npos);
    const std::string mkdir = "\n  mkdir -p '" + (dir_ / "new folder").string() + "'\n  cp ";
    const auto commands = text.find(mkdir);
    ASSERT_NE(commands, std::string::npos) << text;
    // What is left after "cp " is the source path followed by the quoted target. Cutting the
    // target off the end gives the source alone, whatever directory it is in.
    const std::string copy = text.substr(commands + mkdir.size());
    const std::string target = " '" + missing.string() + "'";
    ASSERT_TRUE(copy.ends_with(target)) << text;
    const fs::path example = copy.substr(0, copy.size() - target.size());
    EXPECT_EQ(example.filename(), "config.example.toml");
    // The path in the command must lead to an existing file, or the copy it suggests would fail.
    EXPECT_TRUE(fs::is_regular_file(example)) << example;
}

// Builds a key with the given number of parts: 3 gives k.k.k, and each part is one level of
// nesting. Both 0 and 1 give a single k.
std::string dotted_key(std::size_t parts) {
    std::string key = "k";
    for (std::size_t i = 1; i < parts; ++i) key += ".k";
    return key;
}

// Files the reader must refuse before parsing, and their neighbours just inside the limits.
TEST_F(ConfigFile, OnlyRegularFilesOfBoundedSizeAndDepthAreRead) {
    const std::string broker = "[broker]\nbase_url = \"u\"\n";
    // The sizes follow from the 24 bytes of the broker text: with the # and 1048552 times x the
    // file has 1048577 bytes, one over the limit, and with one x less exactly 1048576, which still
    // loads.
    const struct {
        const char* name;
        // A function and not a ready path, because most cases write the same config.toml: made
        // while the table is built, each file would replace the one before it.
        std::function<std::string()> make;  // returns the path to load
        const char* error;                  // nullptr: loads
    } cases[] = {
        {"directory", [&] { return dir_.string(); }, "Failed to read"},
        {"fifo",
         [&] {
             const auto path = dir_ / "fifo.toml";
             // Opening a fifo for reading normally blocks until a writer comes, and none does
             // here, so a loader that just opened the path would hang the test.
             EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
             return path.string();
         },
         "not a regular file"},
        {"link to a device",
         [&] {
             const auto path = dir_ / "zero.toml";
             // The link must be followed before the kind of file is judged. The device behind it
             // never reaches an end, so reading until the end would not finish.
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
             // The levels add up across both notations: 60 from the header, then x, a, b, c and d
             // make 65, one more than allowed.
             return write(broker + "[" + dotted_key(60) + "]\nx = {a = {b = {c = {d = 1}}}}\n");
         },
         "nesting deeper than 64 levels at line 4"},
        {"brackets inside strings do not count",
         [&] {
             // Either run of 100 would pass the limit of 64 if it were counted, so the depth check
             // has to know basic strings and multi-line literal strings.
             return write(broker + "a = \"" + std::string(100, '[') + "\"\nb = '''\n" +
                          std::string(100, '{') + "'''\n");
         },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is made just before it is loaded, so it is still in place when load opens it.
        const std::string path = c.make();
        auto config = load(path);
        if (c.error == nullptr) {
            EXPECT_TRUE(config) << config.error().display();
            continue;
        }
        ASSERT_FALSE(config);
        const std::string text = config.error().display();
        // Either prefix will do, since some of these files are refused while being read and others
        // by the checks on their text.
        EXPECT_TRUE(text.starts_with("config error: Failed to read " + path + ": ") ||
                    text.starts_with("config error: Failed to parse " + path + ": "))
            << text;
        EXPECT_NE(text.find(c.error), std::string::npos) << text;
    }
}

TEST_F(ConfigFile, IncompleteCredentialsAreDroppedButNotMigrated) {
    // The three ways to be incomplete: no password, an empty user name and an empty password. Only
    // a pair with both parts filled counts as credentials.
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
        // The file must stay the same byte for byte: with nothing moved to the keyring, a rewrite
        // would lose what the user typed.
        EXPECT_EQ(read(path), text);
        EXPECT_FALSE(keyring_.secret("username"));
    }
}

// Fails on writing and on reading alike. Its text is what the test of the failed move expects to
// find again in the warning.
class RefusingEntry final : public CredentialEntry {
public:
    std::expected<void, std::string> set_secret(const std::string&) override {
        return std::unexpected("refused");
    }
    std::expected<std::string, std::string> get_secret() const override {
        return std::unexpected("refused");
    }
};
// Handing out the entry works; the refusal comes only when a secret is saved or read.
class RefusingStore final : public CredentialStore {
public:
    std::unique_ptr<CredentialEntry> get_entry(const std::string&) override {
        return std::make_unique<RefusingEntry>();
    }
};

// Files may grow to `bytes` only while this lives (writes past it fail with EFBIG).
class FileSizeLimit {
public:
    // The limit holds for the whole process, so an object of this type should live only around the
    // call under test. Any other file written meanwhile is bound by it too.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // The default action of SIGXFSZ ends the process. With the signal ignored, the write
        // returns an error that the loader can report.
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        // Only the soft limit goes down. The hard limit stays, so a process without privileges can
        // raise the soft one again in the destructor.
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        // The handler comes back after the limit, so no write can meet the low limit with the
        // deadly default action in place.
        std::signal(SIGXFSZ, previous_handler_);
    }

private:
    rlimit saved_{};
    void (*previous_handler_)(int) = nullptr;
};

// A directory is listed in no fixed order, so the names are sorted for comparison. Subdirectories
// are listed as well as files, and the temporary file of a rewrite would show up here.
std::vector<std::string> file_names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Moving the credentials out removes exactly their statements; every other byte stays.
TEST_F(ConfigFile, CredentialsLeaveTheFileAndNothingElseChanges) {
    // A comment on the same line goes with its statement, as "# login" does, while one on its own
    // line stays, as "# end of broker" does. In an inline table the comma that belonged to the
    // removed entry goes too. The last case puts a username into [account] and the text "username
    // = x" into the password, so the statements must be found by table and key and not by
    // searching the text.
    const struct {
        const char* name;
        const char* before;
        const char* after;
        // Most cases use this password and leave the field out; only those with another value name
        // it.
        const char* password = "s3cret";
    } cases[] = {
        {"top of [broker]",
         "# my settings\n[broker]\nusername = \"trader\"\npassword = \"s3cret\"\n"
         "base_url = \"https://x\"  # the platform\n\n[account]\nid = \"A1\"\n",
         "# my settings\n[broker]\nbase_url = \"https://x\"  # the platform\n\n[account]\n"
         "id = \"A1\"\n"},
        {"bottom of [broker], comments after them",
         "[broker]\nbase_url = 'u'\nusername = \"trader\" # login\npassword = 's3cret' # secret\n"
         "# end of broker\n[tui]\nrefresh_ms = 250\n",
         "[broker]\nbase_url = 'u'\n# end of broker\n[tui]\nrefresh_ms = 250\n"},
        {"middle, indented, multi-line and literal quoting",
         "[broker]\n  broker_type = \"dxtrade\"\n  username = 'trader'\n  client_id = 7\n"
         "  password = \"\"\"s3cret\nsecond line\"\"\"\n  base_url = \"u\"\n",
         "[broker]\n  broker_type = \"dxtrade\"\n  client_id = 7\n  base_url = \"u\"\n",
         "s3cret\nsecond line"},
        {"inline table",
         "broker = { base_url = \"u\", username = \"trader\", password = \"s3cret\" }\n",
         "broker = { base_url = \"u\" }\n"},
        {"inline table, credentials around another key",
         "broker = {username = \"trader\", base_url = \"u\", password = '''s3cret'''}\n"
         "theme = \"dark\"\n",
         "broker = {base_url = \"u\"}\ntheme = \"dark\"\n"},
        {"dotted and quoted keys",
         "broker.base_url = \"u\"\nbroker.\"username\" = \"trader\"\n'broker'.password = "
         "\"s3cret\"\n",
         "broker.base_url = \"u\"\n"},
        {"CRLF line ends",
         "[broker]\r\nbase_url = \"u\"\r\nusername = \"trader\"\r\npassword = \"s3cret\"\r\n"
         "[account]\r\nid = \"x\"\r\n",
         "[broker]\r\nbase_url = \"u\"\r\n[account]\r\nid = \"x\"\r\n"},
        {"last line without line end",
         "[broker]\nbase_url = \"u\"\nusername = \"trader\"\npassword = \"s3cret\"",
         "[broker]\nbase_url = \"u\"\n"},
        {"other tables, unknown keys and floats stay as written",
         "[account]\nusername = \"not these\"\n[broker]\nbase_url=\"u\"\nusername=\"trader\"\n"
         "password=\"username = x\"\nfavourite = 3\n[[hotkeys]]\nkey = \"F1\"\n"
         "action = \"limit_sell\"\nprice_offset = 0.05\n",
         "[account]\nusername = \"not these\"\n[broker]\nbase_url=\"u\"\nfavourite = 3\n"
         "[[hotkeys]]\nkey = \"F1\"\naction = \"limit_sell\"\nprice_offset = 0.05\n",
         "username = x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write(c.before);
        // Starts with a file that everyone can read, so the mode 0600 checked below must come from
        // the rewrite.
        fs::permissions(path, fs::perms(0644));
        // Without this, secrets saved by the previous case could satisfy the checks of this one.
        keyring_.clear();
        auto config = load(path);
        ASSERT_TRUE(config) << config.error().display();
        // Even after a successful move the loaded configuration holds no credentials; they are
        // found in the keyring only.
        EXPECT_FALSE(config->broker.username);
        EXPECT_FALSE(config->broker.password);
        EXPECT_EQ(keyring_.secret("username"), "trader");
        EXPECT_EQ(keyring_.secret("password"), c.password);
        EXPECT_EQ(read(path), c.after);
        EXPECT_EQ(fs::status(path).permissions(), fs::perms(0600));
        // No temporary file may stay behind, as it could hold a copy of the settings or of the
        // password.
        EXPECT_EQ(file_names(dir_), std::vector<std::string>{"config.toml"});

        // The new file reads to the same configuration and is left alone from now on.
        auto again = load(path);
        ASSERT_TRUE(again) << again.error().display();
        EXPECT_EQ(*again, *config);
        EXPECT_EQ(read(path), c.after);
    }
}

// A move that fails keeps the file as it was, loads all the same, and says so in one line.
TEST_F(ConfigFile, FailedMoveKeepsTheFileAndSaysWhy) {
    const std::string text =
        "[broker]\nbase_url = \"https://demo.example\"\nusername = \"a\"\npassword = \"b\"\n";
    RefusingStore refusing;
    // The first two cases differ only in the file's mode, which shows that the remark about other
    // readers depends on the mode and not on the cause of the failure. Mode 0640 in the third case
    // lets the group read, and that is enough for the remark.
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
        // A local list is used because the fixture's load always passes the private keyring, while
        // these cases need to choose the store.
        auto collect = [&](const std::string& line) { warnings.push_back(line); };
        Result<Config> config;
        if (c.refuse) {
            config = Config::load(path, refusing, collect);
        } else {
            // Without its credentials the file would still take 43 bytes, so a limit of 16 makes
            // the write fail. The limit ends with this block, before the next case writes its own
            // file.
            FileSizeLimit limit(16);
            config = Config::load(path, keyring_.store(), collect);
        }
        ASSERT_TRUE(config) << config.error().display();
        EXPECT_FALSE(config->broker.username);
        // The original must survive in full, because after a failed move it may be the only place
        // that holds the credentials.
        EXPECT_EQ(read(path), text);
        // A partly written new file must be gone as well.
        EXPECT_EQ(file_names(dir_), std::vector<std::string>{"config.toml"});
        ASSERT_EQ(warnings.size(), 1u);
        const std::string& line = warnings[0];
        EXPECT_TRUE(line.starts_with("[config] The credentials were not moved out of " + path))
            << line;
        EXPECT_NE(line.find(c.why), std::string::npos) << line;
        EXPECT_NE(line.find("They stay in that file"), std::string::npos) << line;
        EXPECT_EQ(line.find("group or others can read") != std::string::npos, c.others_can_read)
            << line;
        // Searches for the password with its quotes, since a bare b also occurs in ordinary words
        // of the message.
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
    // This link is relative, so it has to be resolved against the directory it stands in and not
    // against the working directory.
    fs::create_symlink("middle.toml", link_dir / "config.toml");

    auto config = load((link_dir / "config.toml").string());
    ASSERT_TRUE(config) << config.error().display();
    // Renaming a new file onto the path that was loaded would put a regular file in the link's
    // place; both links must still point where they did.
    EXPECT_EQ(fs::read_symlink(link_dir / "config.toml"), "middle.toml");
    EXPECT_EQ(fs::read_symlink(link_dir / "middle.toml"), target);
    EXPECT_EQ(read(target.string()).find("password"), std::string::npos);
    EXPECT_EQ(keyring_.secret("password"), "b");
    // The target's directory and the links' directory are both listed, so a temporary file left in
    // either one is noticed.
    EXPECT_EQ(file_names(real_dir), std::vector<std::string>{"tarnwick.toml"});
    EXPECT_EQ(file_names(link_dir), (std::vector<std::string>{"config.toml", "middle.toml"}));
}

TEST_F(ConfigFile, LeftoverTemporaryFilesAreRemovedByTheNextRewrite) {
    // The credentials are what triggers the rewrite, and the clearing up happens along with it.
    const std::string path =
        write("[broker]\nbase_url = \"u\"\nusername = \"a\"\npassword = \"b\"\n");
    // What a killed rewrite leaves, next to files that only look alike.
    for (const char* name : {"config.toml.tmp-Ab12Cd", "config.toml.tmp-zzzzzz"}) write("x", name);
    // Each name misses the pattern in one way: no .tmp- part, five characters after it and not
    // six, dots among the six, and the name of another file. All four must survive.
    for (const char* name : {"config.toml.backup", "config.toml.tmp-notes",
                             "config.toml.tmp-a.b.cd", "other.toml.tmp-Ab12Cd"}) {
        write("keep", name);
    }
    // The name fits the pattern, with six letters and digits at the end, so only its being a
    // directory keeps it. It is empty, and a plain remove would therefore delete it.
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
    // Copied because setenv may invalidate the pointer that getenv returned. From here on, saved
    // is used only to tell whether HOME was set.
    const std::string old = saved ? saved : "";
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(default_config_path().value(), "/home/someone/.config/tarnwick/config.toml");
    // Without HOME the result is an error; no other directory is tried in its place.
    unsetenv("HOME");
    EXPECT_EQ(default_config_path().error().display(),
              "config error: Cannot determine home directory");
    // If HOME was unset at the start, the unsetenv above has already restored that state, so there
    // is nothing to put back.
    if (saved) setenv("HOME", old.c_str(), 1);
}

}  // namespace
}  // namespace tarnwick
