#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "config/config.hpp"
#include "config/file.hpp"
#include "config/rewrite.hpp"
#include "config/schema.hpp"
#include "credentials/store.hpp"
#include "support/debug.hpp"
#include "support/utf8.hpp"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// A path as a shell word, quoted when it holds anything but plain path characters.
std::string shell_word(const std::string& text) {
    const bool plain = !text.empty() && text.find_first_not_of(
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789_-./+,:@%=") == std::string::npos;
    if (plain) return text;
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Where the example file is and the two commands that put it in place, when the build's
// copy of it is still there.
std::string not_found_message(const fs::path& path) {
    const std::string shown = path.string();
    std::string message =
        fmt::format("Config file not found: {}. Copy config.example.toml to {}", shown, shown);
    const fs::path example = TARNWICK_EXAMPLE_CONFIG;
    if (::access(example.c_str(), R_OK) != 0) {
        return message + " (config.example.toml is in the root of the source repository)";
    }
    message += fmt::format(". config.example.toml is in the repository root, {}; copy it with:",
                           example.parent_path().string());
    if (path.has_parent_path()) {
        message += "\n  mkdir -p " + shell_word(path.parent_path().string());
    }
    return message + fmt::format("\n  cp {} {}", shell_word(example.string()), shell_word(shown));
}

// Moves the credentials into the store and rewrites the file without them, keeping every
// other byte. They leave the file only once the store holds both and they read back equal.
// Returns where the store keeps them, or the failure text of the first failing step.
std::expected<StoredIn, std::string> migrate_credentials(
    const fs::path& path, std::string_view text, const Config& config, const std::string& username,
    const std::string& password, CredentialStore& store) {
    auto rewritten = without_credentials(text, config);
    if (!rewritten) return std::unexpected("Failed to serialize config: " + rewritten.error());
    auto stored = store_credentials(store, username, password);
    if (!stored) return std::unexpected(stored.error());
    const fs::path target = config_file::rewrite_target(path);
    std::error_code ec;
    const fs::path dir = target.parent_path();
    if (!dir.empty()) {
        fs::create_directories(dir, ec);
        if (ec) {
            return std::unexpected(fmt::format("Failed to create config directory {}: {}",
                                               dir.string(), ec.message()));
        }
    }
    if (auto written = config_file::replace(target, *rewritten); !written) {
        return std::unexpected(
            fmt::format("Failed to write {}: {}", target.string(), written.error()));
    }
    return stored;
}

// The one line that says the credentials stayed in the file, why, and whether others can
// read it there.
std::string stayed_in_file_warning(const fs::path& path, const std::string& why) {
    std::string line =
        fmt::format("[config] The credentials were not moved out of {}: {}. They stay in that file",
                    path.string(), why);
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        line += fmt::format(", which group or others can read (chmod 600 {})", path.string());
    }
    return line + ".";
}

}  // namespace

std::vector<HotkeyBinding> default_hotkeys() {
    return {
        {"Shift+!", "limit_buy", 1.0, std::nullopt},
        {"Shift+@", "limit_buy", 2.0, std::nullopt},
        {"Alt+1", "limit_sell", 1.0, 0.05},
        {"Alt+2", "limit_sell", 2.0, 0.05},
        {"Shift+C", "close_half", std::nullopt, std::nullopt},
        {"Shift+X", "close_position", std::nullopt, std::nullopt},
    };
}

Result<fs::path> default_config_path() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || !utf8::is_valid(home)) {
        return fail(Error::config("Cannot determine home directory"));
    }
    return fs::path(home) / ".config" / "tarnwick" / "config.toml";
}

void warn_on_stderr(const std::string& line) { diag_line(line); }

Result<Config> Config::load(const std::optional<std::string>& path) {
    return load(path, default_credential_store());
}

Result<Config> Config::load(const std::optional<std::string>& path_arg, CredentialStore& store,
                            const WarningSink& warn) {
    fs::path path;
    if (path_arg) {
        path = *path_arg;
    } else {
        auto default_path = default_config_path();
        if (!default_path) return fail(default_path.error());
        path = *default_path;
    }
    const std::string shown = path.string();

    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return fail(Error::config(not_found_message(path)));
    auto text = config_file::read(path);
    if (!text) {
        return fail(Error::config(fmt::format("Failed to read {}: {}", shown, text.error())));
    }
    if (!utf8::is_valid(*text)) {
        return fail(Error::config(
            fmt::format("Failed to read {}: stream did not contain valid UTF-8", shown)));
    }
    auto config = parse_config(*text, warn);
    if (!config) {
        return fail(Error::config(fmt::format("Failed to parse {}: {}", shown, config.error())));
    }

    std::optional<std::string> username = std::exchange(config->broker.username, std::nullopt);
    std::optional<std::string> password = std::exchange(config->broker.password, std::nullopt);
    if (username && password && !username->empty() && !password->empty()) {
        // A failed move leaves the credentials in the file; loading still succeeds.
        auto moved = migrate_credentials(path, *text, *config, *username, *password, store);
        if (!moved) {
            warn(stayed_in_file_warning(path, moved.error()));
        } else if (auto lost = reboot_warning(*moved)) {
            warn("[config] " + *lost);
        }
    }
    return std::move(*config);
}

}  // namespace tarnwick
