// The TOML configuration file: loading with defaults, and moving credentials found in it
// into the credential store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"

namespace tarnwick {

class CredentialStore;

enum class BrokerType { dxtrade, ibkr };

struct BrokerConfig {
    BrokerType broker_type = BrokerType::dxtrade;
    std::string base_url;
    std::optional<std::string> gateway_address;
    std::optional<std::int32_t> client_id;
    std::optional<std::string> username;
    std::optional<std::string> password;

    friend bool operator==(const BrokerConfig&, const BrokerConfig&) = default;
};

struct AccountConfig {
    std::optional<std::string> id;
    bool allow_live = false;

    friend bool operator==(const AccountConfig&, const AccountConfig&) = default;
};

struct TuiConfig {
    std::uint64_t refresh_ms = 100;
    std::optional<std::string> debug_log;

    friend bool operator==(const TuiConfig&, const TuiConfig&) = default;
};

// How long-lived sessions (watch, tui) watch and keep their broker connection.
struct ConnectionConfig {
    // Silence after which the broker is probed, and how long the probe may go unanswered.
    std::uint64_t ping_after_ms = 15'000;
    std::uint64_t stall_limit_ms = 10'000;
    // The longest wait between reconnect attempts.
    std::uint64_t reconnect_max_ms = 60'000;

    friend bool operator==(const ConnectionConfig&, const ConnectionConfig&) = default;
};

// The limits every order is checked against before it is sent ([risk]); absent: no limit.
// The defaults refuse nothing a sane order does.
struct RiskConfig {
    std::optional<double> max_order_quantity;
    // Quantity times the limit (else stop) price, else the ask for a buy or the bid for a sell.
    std::optional<double> max_order_notional;
    // How far a limit may lie beyond the market (a buy above the ask, a sell below the bid).
    double price_band_percent = 5.0;
    std::optional<std::uint64_t> max_open_orders;
    std::optional<std::uint64_t> max_orders_per_minute;
    // The same order again within this many milliseconds is refused; 0 turns the check off.
    std::uint64_t duplicate_window_ms = 2'000;
    // Empty: every symbol is allowed.
    std::vector<std::string> allowed_symbols;
    std::vector<std::string> blocked_symbols;
    bool refuse_reversal = false;

    friend bool operator==(const RiskConfig&, const RiskConfig&) = default;
};

// No order may carry this many shares or contracts or more, whatever [risk] says.
inline constexpr double kHardQuantityBound = 1e9;

// Where the trade journal is kept.
struct JournalConfig {
    // An absolute path, or one that starts with "~/" (the home folder); absent: the default
    // under $XDG_STATE_HOME.
    std::optional<std::string> path;

    friend bool operator==(const JournalConfig&, const JournalConfig&) = default;
};

struct HotkeyBinding {
    std::string key;
    std::string action;
    std::optional<double> quantity;
    std::optional<double> price_offset;

    friend bool operator==(const HotkeyBinding&, const HotkeyBinding&) = default;
};

// Receives one warning line at a time (without line end).
using WarningSink = std::function<void(const std::string&)>;

// Writes a warning line to standard error.
void warn_on_stderr(const std::string& line);

struct Config {
    BrokerConfig broker;
    AccountConfig account;
    TuiConfig tui;
    ConnectionConfig connection;
    RiskConfig risk;
    JournalConfig journal;
    std::vector<HotkeyBinding> hotkeys;
    std::optional<std::string> theme;

    friend bool operator==(const Config&, const Config&) = default;

    // Loads the file at `path` (default: default_config_path()); credentials found in it
    // are moved into `store` (default: the user's credential store) and the file is
    // rewritten without them. A move that fails leaves them in the file and says why
    // through `warn`.
    static Result<Config> load(const std::optional<std::string>& path = std::nullopt);
    static Result<Config> load(const std::optional<std::string>& path, CredentialStore& store,
                               const WarningSink& warn = warn_on_stderr);
};

// $HOME/.config/tarnwick/config.toml
Result<std::filesystem::path> default_config_path();

std::vector<HotkeyBinding> default_hotkeys();

}  // namespace tarnwick
