/*
 * Turns a TOML config file into a checked Config and moves broker credentials found in it into a
 * credential store. Config::load drives it: the file is read under size and type limits, checked
 * for UTF-8 and nesting depth, parsed, then passed to the read_* functions, which fill one section
 * each and stop at the first problem. If the file holds both a username and a password, they are
 * saved to the store first and only then is the file rewritten without them. A failure up to the
 * schema check fails the load, while a failed move only warns. The rewrite is produced from Config
 * by serialize, so the readers and serialize must know the same keys.
 */
#include "config.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <sstream>
#include <system_error>

#include "config_scan.hpp"
#include "credentials.hpp"
#include "support/utf8.hpp"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// A schema problem, described like a TOML reader does.
struct SchemaError {
    // A finished message without the file name; Config::load puts "Failed to parse" and the path
    // in front of it.
    std::string text;
};

// Either the value read or the first problem met. Readers of optional keys put std::optional
// inside it, so an absent key is a success holding nullopt and not an error.
template <class T>
using Schema = std::expected<T, SchemaError>;

// Gives the TOML name of the type found, for the "invalid type" messages of wrong_type.
std::string type_name(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::string:
            return "string";
        case toml::node_type::integer:
            return "integer";
        case toml::node_type::floating_point:
            return "float";
        case toml::node_type::boolean:
            return "boolean";
        case toml::node_type::table:
            return "table";
        case toml::node_type::array:
            return "array";
        case toml::node_type::date:
            return "date";
        case toml::node_type::time:
            return "time";
        case toml::node_type::date_time:
            return "date-time";
        default:
            return "value";
    }
}

// A suffix to append to a message, with its own leading space. It is empty when the node carries
// no source position, so callers need no check of their own.
std::string where(const toml::node& node) {
    const auto& begin = node.source().begin;
    if (!begin) return {};
    return fmt::format(" at line {}, column {}", begin.line, begin.column);
}

// For `client_id = "7"` the text starts "invalid type: string, expected an integer for key
// `broker.client_id`", followed by the position.
SchemaError wrong_type(const toml::node& node, std::string_view key, std::string_view expected) {
    return {fmt::format("invalid type: {}, expected {} for key `{}`{}", type_name(node), expected,
                        key, where(node))};
}

// Has no position to give, since there is no node for an absent key.
SchemaError missing(std::string_view key) { return {fmt::format("missing field `{}`", key)}; }

// Looks the value up by `key`, while `path` is only used in messages. An absent key gives nullopt,
// another type is an error, and an empty string counts as a value. The integer and boolean readers
// below follow the same pattern.
Schema<std::optional<std::string>> read_string(const toml::table& table, std::string_view key,
                                               std::string_view path) {
    const toml::node* node = table.get(key);
    if (!node) return std::nullopt;
    if (const auto* value = node->as_string()) return value->get();
    return std::unexpected(wrong_type(*node, path, "a string"));
}

// Builds on read_string and turns its nullopt into an error. That error names the bare key, so a
// missing base URL reads "missing field `base_url`" without the "broker." prefix.
Schema<std::string> require_string(const toml::table& table, std::string_view key,
                                   std::string_view path) {
    auto value = read_string(table, key, path);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::unexpected(missing(key));
    // Two layers are unwrapped here: the outer one is the Schema result, the inner one the
    // optional, and both were checked above.
    return std::move(**value);
}

Schema<std::optional<std::int64_t>> read_integer(const toml::table& table, std::string_view key,
                                                 std::string_view path) {
    const toml::node* node = table.get(key);
    if (!node) return std::nullopt;
    if (const auto* value = node->as_integer()) return value->get();
    return std::unexpected(wrong_type(*node, path, "an integer"));
}

// Accepts integers as well, so `quantity = 1` and `quantity = 1.0` both give 1.0. The reverse does
// not hold: read_integer refuses 1.0.
Schema<std::optional<double>> read_float(const toml::table& table, std::string_view key,
                                         std::string_view path) {
    const toml::node* node = table.get(key);
    if (!node) return std::nullopt;
    if (const auto* value = node->as_floating_point()) return value->get();
    if (const auto* value = node->as_integer()) return static_cast<double>(value->get());
    return std::unexpected(wrong_type(*node, path, "a float"));
}

Schema<std::optional<bool>> read_bool(const toml::table& table, std::string_view key,
                                      std::string_view path) {
    const toml::node* node = table.get(key);
    if (!node) return std::nullopt;
    if (const auto* value = node->as_boolean()) return value->get();
    return std::unexpected(wrong_type(*node, path, "a boolean"));
}

// A table that may be missing (then empty); anything else than a table is an error.
Schema<const toml::table*> read_table(const toml::table& parent, std::string_view key) {
    // The pointer handed back points into `parent` and is valid only as long as that table lives;
    // nullptr stands for an absent key.
    const toml::node* node = parent.get(key);
    if (!node) return nullptr;
    if (const auto* table = node->as_table()) return table;
    return std::unexpected(wrong_type(*node, key, "a table"));
}

// The match is exact and case-sensitive, so "IBKR" is refused. A new broker type needs a line
// here, in the error text and in serialize, or a rewrite would store it as "dxtrade".
Schema<BrokerType> broker_type_named(std::string_view name, const toml::node& node) {
    if (name == "dxtrade") return BrokerType::dxtrade;
    if (name == "ibkr") return BrokerType::ibkr;
    return std::unexpected(SchemaError{fmt::format(
        "unknown variant `{}`, expected `dxtrade` or `ibkr` for key `broker.broker_type`{}", name,
        where(node))});
}

// Falls back to dxtrade when the key is absent, but a value that is present and unknown is an
// error.
Schema<BrokerType> read_broker_type(const toml::table& broker) {
    const toml::node* node = broker.get("broker_type");
    if (!node) return BrokerType::dxtrade;
    if (const auto* name = node->as_string()) return broker_type_named(name->get(), *node);
    // The variant may also be written as a table with exactly one key naming it.
    if (const auto* table = node->as_table(); table && table->size() == 1) {
        // Only the key counts; the value stored under it is not looked at.
        return broker_type_named(table->begin()->first.str(), *node);
    }
    // Reached by any other type, and also by a table with no key or with more than one.
    return std::unexpected(wrong_type(*node, "broker.broker_type", "a broker type name"));
}

// Evaluates `expr` once and either moves its value into `target` or returns the error from the
// enclosing function. It therefore works only inside functions that return a Schema. The do/while
// wrapper makes it act as a single statement, and the #undef below keeps it out of the rest of the
// file.
#define TRY_SCHEMA(target, expr)                                   \
    do {                                                           \
        auto try_value = (expr);                                   \
        if (!try_value) return std::unexpected(try_value.error()); \
        target = std::move(*try_value);                            \
    } while (false)

// The one section that must be present, and base_url is its one required key. Username and
// password are read as plain optional fields here; Config::load takes them out again.
Schema<BrokerConfig> read_broker(const toml::table& root) {
    const toml::node* node = root.get("broker");
    if (!node) return std::unexpected(missing("broker"));
    const toml::table* table = node->as_table();
    if (!table) return std::unexpected(wrong_type(*node, "broker", "a table"));

    BrokerConfig broker;
    TRY_SCHEMA(broker.broker_type, read_broker_type(*table));
    TRY_SCHEMA(broker.base_url, require_string(*table, "base_url", "broker.base_url"));
    TRY_SCHEMA(broker.gateway_address,
               read_string(*table, "gateway_address", "broker.gateway_address"));
    std::optional<std::int64_t> client_id;
    TRY_SCHEMA(client_id, read_integer(*table, "client_id", "broker.client_id"));
    // TOML integers have 64 bits and the field has 32, so the range is checked before the cast:
    // 2147483647 passes, while 2147483648 is refused instead of wrapping to a negative id.
    if (client_id) {
        if (*client_id < std::numeric_limits<std::int32_t>::min() ||
            *client_id > std::numeric_limits<std::int32_t>::max()) {
            // The lookup inside this message cannot give null, because client_id was just read
            // from the same key.
            return std::unexpected(SchemaError{fmt::format(
                "invalid value: integer `{}`, expected i32 for key `broker.client_id`{}",
                *client_id, where(*table->get("client_id")))});
        }
        broker.client_id = static_cast<std::int32_t>(*client_id);
    }
    TRY_SCHEMA(broker.username, read_string(*table, "username", "broker.username"));
    TRY_SCHEMA(broker.password, read_string(*table, "password", "broker.password"));
    return broker;
}

// Without an [account] table the defaults of AccountConfig stand.
Schema<AccountConfig> read_account(const toml::table& root) {
    AccountConfig account;
    const toml::table* table = nullptr;
    TRY_SCHEMA(table, read_table(root, "account"));
    if (!table) return account;
    TRY_SCHEMA(account.id, read_string(*table, "id", "account.id"));
    std::optional<bool> allow_live;
    TRY_SCHEMA(allow_live, read_bool(*table, "allow_live", "account.allow_live"));
    // Live trading has to be allowed explicitly: a table without the key gives false.
    account.allow_live = allow_live.value_or(false);
    return account;
}

Schema<TuiConfig> read_tui(const toml::table& root) {
    TuiConfig tui;
    const toml::table* table = nullptr;
    TRY_SCHEMA(table, read_table(root, "tui"));
    if (!table) return tui;
    std::optional<std::int64_t> refresh_ms;
    TRY_SCHEMA(refresh_ms, read_integer(*table, "refresh_ms", "tui.refresh_ms"));
    if (refresh_ms) {
        // The field is unsigned, so -1 would turn into 18446744073709551615 in the cast. Zero
        // passes.
        if (*refresh_ms < 0) {
            return std::unexpected(SchemaError{
                fmt::format("invalid value: integer `{}`, expected u64 for key `tui.refresh_ms`{}",
                            *refresh_ms, where(*table->get("refresh_ms")))});
        }
        tui.refresh_ms = static_cast<std::uint64_t>(*refresh_ms);
    }
    TRY_SCHEMA(tui.debug_log, read_string(*table, "debug_log", "tui.debug_log"));
    return tui;
}

// An absent key gives the default bindings, but an empty array is taken as written and gives no
// hotkeys at all. One bad entry fails the whole list.
Schema<std::vector<HotkeyBinding>> read_hotkeys(const toml::table& root) {
    const toml::node* node = root.get("hotkeys");
    if (!node) return default_hotkeys();
    const toml::array* array = node->as_array();
    if (!array) return std::unexpected(wrong_type(*node, "hotkeys", "an array of tables"));
    std::vector<HotkeyBinding> hotkeys;
    for (std::size_t i = 0; i < array->size(); ++i) {
        const toml::node& entry = *array->get(i);
        // The index counts from zero, so a wrong type in the third entry is reported for
        // `hotkeys[2].key`.
        const std::string path = fmt::format("hotkeys[{}]", i);
        const toml::table* table = entry.as_table();
        if (!table) return std::unexpected(wrong_type(entry, path, "a table"));
        HotkeyBinding binding;
        TRY_SCHEMA(binding.key, require_string(*table, "key", path + ".key"));
        TRY_SCHEMA(binding.action, require_string(*table, "action", path + ".action"));
        TRY_SCHEMA(binding.quantity, read_float(*table, "quantity", path + ".quantity"));
        TRY_SCHEMA(binding.price_offset,
                   read_float(*table, "price_offset", path + ".price_offset"));
        hotkeys.push_back(std::move(binding));
    }
    return hotkeys;
}

// The order of the reads decides which problem is reported when a file has several. Keys that no
// reader asks for are passed over without an error.
Schema<Config> read_config(const toml::table& root) {
    Config config;
    TRY_SCHEMA(config.broker, read_broker(root));
    TRY_SCHEMA(config.account, read_account(root));
    TRY_SCHEMA(config.tui, read_tui(root));
    TRY_SCHEMA(config.hotkeys, read_hotkeys(root));
    TRY_SCHEMA(config.theme, read_string(root, "theme", "theme"));
    return config;
}

#undef TRY_SCHEMA

// The inverse of read_config, except that username and password are left out on purpose of the
// move. A field added to the readers must be added here too, or the rewrite after a migration
// drops it from the user's file. Comments and layout of the old file are not carried over.
std::string serialize(const Config& config) {
    toml::table broker{
        {"broker_type", config.broker.broker_type == BrokerType::ibkr ? "ibkr" : "dxtrade"},
        {"base_url", config.broker.base_url},
    };
    // Optional fields are written only when set, so an absent key is still absent after a rewrite.
    if (config.broker.gateway_address)
        broker.insert("gateway_address", *config.broker.gateway_address);
    if (config.broker.client_id) broker.insert("client_id", std::int64_t{*config.broker.client_id});

    toml::table account{{"allow_live", config.account.allow_live}};
    if (config.account.id) account.insert("id", *config.account.id);

    // TOML integers are signed. A larger unsigned value would come out negative and read_tui would
    // refuse it on the next load, so it is capped at the largest signed value.
    toml::table tui{
        {"refresh_ms", static_cast<std::int64_t>(std::min<std::uint64_t>(
                           config.tui.refresh_ms, std::numeric_limits<std::int64_t>::max()))}};
    if (config.tui.debug_log) tui.insert("debug_log", *config.tui.debug_log);

    // Written even when the bindings came from default_hotkeys, so after a rewrite the file lists
    // them explicitly. An empty list is written as an empty array and thus stays empty on the next
    // load.
    toml::array hotkeys;
    for (const HotkeyBinding& binding : config.hotkeys) {
        toml::table entry{{"key", binding.key}, {"action", binding.action}};
        if (binding.quantity) entry.insert("quantity", *binding.quantity);
        if (binding.price_offset) entry.insert("price_offset", *binding.price_offset);
        hotkeys.push_back(std::move(entry));
    }

    toml::table root{{"broker", std::move(broker)},
                     {"account", std::move(account)},
                     {"tui", std::move(tui)},
                     {"hotkeys", std::move(hotkeys)}};
    if (config.theme) root.insert("theme", *config.theme);
    std::ostringstream out;
    out << root << '\n';
    return out.str();
}

constexpr std::size_t kMaxFileSize = 1024 * 1024;
// Shared by write_atomically, which builds the name, and is_temp_name, which recognises it; the
// two must agree or leftovers are no longer found.
constexpr std::string_view kTempInfix = ".tmp-";
constexpr std::size_t kTempRandomChars = 6;  // what mkstemp replaces

// The whole file, refusing anything but a regular file of at most 1 MiB: a FIFO would block
// the read and a device could grow memory without end.
std::expected<std::string, std::string> read_regular_file(const fs::path& path) {
    // O_NONBLOCK matters for the open itself: opening a FIFO for reading would otherwise wait for
    // a writer before the type check below is reached. O_NOCTTY keeps a terminal device from
    // becoming the controlling terminal.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::unexpected(std::strerror(errno));
    // Closes the descriptor on each failure path. Callers build the text from errno in the
    // argument, before close can overwrite errno.
    auto fail_with = [fd](std::string why) {
        ::close(fd);
        return std::unexpected(std::move(why));
    };
    struct stat info {};
    // Asks about the open descriptor and not the path, so the checks apply to the very file that
    // is read, even if the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0) return fail_with(std::strerror(errno));
    if (S_ISDIR(info.st_mode)) return fail_with(std::strerror(EISDIR));
    if (!S_ISREG(info.st_mode)) return fail_with("not a regular file");
    const auto too_large = [](std::size_t size) {
        return fmt::format("the file is larger than 1 MiB ({} bytes)", size);
    };
    // Refuses by the reported size first, before the buffer is allocated.
    if (static_cast<std::uint64_t>(info.st_size) > kMaxFileSize) {
        return fail_with(too_large(static_cast<std::size_t>(info.st_size)));
    }
    // Read one byte past the limit so that a file that grew since fstat is caught too.
    std::string text(kMaxFileSize + 1, '\0');
    std::size_t length = 0;
    // A read may return fewer bytes than asked for, so the loop goes on until end of file or a
    // full buffer. A read interrupted by a signal is simply repeated.
    while (length < text.size()) {
        const ssize_t n = ::read(fd, text.data() + length, text.size() - length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_with(std::strerror(errno));
        }
        if (n == 0) break;
        length += static_cast<std::size_t>(n);
    }
    // Only a file that grew gets here. The size shown is then 1048577, the most the buffer holds,
    // whatever the real size is.
    if (length > kMaxFileSize) return fail_with(too_large(length));
    ::close(fd);
    // Cuts off the zero filler behind the bytes that were read.
    text.resize(length);
    return text;
}

// The file a rewrite replaces: the final target when `path` is a symbolic link, so that the
// link stays and the plain-text credentials do not stay behind in the target.
fs::path rewrite_target(const fs::path& path) {
    std::error_code ec;
    fs::path target = fs::canonical(path, ec);
    // When the path cannot be resolved it is used as given, and a real problem shows up in the
    // write that follows.
    return ec ? path : target;
}

// Strips the file name, then the infix, and checks what is left. For "config.toml", the name
// "config.toml.tmp-aB3xY9" matches, while "config.toml.tmp-old" does not, since three characters
// remain instead of six. The strict form keeps a user's own similarly named files from being
// deleted.
bool is_temp_name(std::string_view name, std::string_view file_name) {
    if (!name.starts_with(file_name)) return false;
    name.remove_prefix(file_name.size());
    if (!name.starts_with(kTempInfix)) return false;
    name.remove_prefix(kTempInfix.size());
    return name.size() == kTempRandomChars && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
           });
}

// Temporary files of earlier rewrites that were killed before their rename: regular files
// of this user, named like the ones write_atomically makes.
void remove_leftover_temp_files(const fs::path& path) {
    const std::string file_name = path.filename().string();
    std::error_code ec;
    // Errors end the loop quietly: the new file is already in place, so a failed cleanup must not
    // turn the rewrite into a failure.
    for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        struct stat info {};
        // lstat does not follow links, so a symbolic link with a matching name is skipped.
        if (!is_temp_name(name, file_name) || ::lstat(it->path().c_str(), &info) != 0 ||
            !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
            continue;
        }
        ::unlink(it->path().c_str());
    }
}

// Replaces `path` with `text` atomically: a temporary file in the same folder, flushed,
// mode 0600, renamed over the original. A crash leaves either the old or the new file; a
// failure removes the temporary file.
std::expected<void, std::string> write_atomically(const fs::path& path, const std::string& text) {
    // Being in the same folder keeps the temporary file on the same file system, which rename
    // needs. mkstemp replaces the X characters in this string, so `temp` holds the real name
    // afterwards.
    std::string temp = path.string() + std::string(kTempInfix) + std::string(kTempRandomChars, 'X');
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return std::unexpected(std::strerror(errno));
    bool open = true;
    // Takes the error number as an argument because close and unlink may change errno before the
    // text is made.
    auto fail_with = [&](int error) {
        if (open) ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(std::string(std::strerror(error)));
    };
    // Done before any text goes in. The new file gets this mode whatever the old one had, so a
    // file that was 0644 ends up as 0600.
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) return fail_with(errno);
    // A write may take only part of the text; the loop continues from where it stopped.
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_with(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    // Must come before the rename, or a crash could leave the final name pointing at data that
    // never reached the disk.
    if (::fsync(fd) != 0) return fail_with(errno);
    // Cleared before the close, so that a failing close is not followed by a second one on the
    // same descriptor number.
    open = false;
    if (::close(fd) != 0) return fail_with(errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail_with(errno);
    // Runs only after the rename, when this call's own temporary name no longer exists.
    remove_leftover_temp_files(path);
    return {};
}

// Moves the credentials into the store and rewrites the file without them. Returns the
// failure text of the first failing step.
std::expected<void, std::string> migrate_credentials(const fs::path& path, const Config& config,
                                                     const std::string& username,
                                                     const std::string& password,
                                                     CredentialStore& store) {
    // Both secrets go into the store before the file is touched, so at no point are they in
    // neither place. If the password fails after the username was saved, the file still holds
    // both.
    if (auto saved = store.get_entry("username")->set_secret(username); !saved) {
        return std::unexpected("Failed to save username to keyring: " + saved.error());
    }
    if (auto saved = store.get_entry("password")->set_secret(password); !saved) {
        return std::unexpected("Failed to save password to keyring: " + saved.error());
    }
    const fs::path target = rewrite_target(path);
    std::error_code ec;
    const fs::path dir = target.parent_path();
    if (!dir.empty()) {
        fs::create_directories(dir, ec);
        if (ec) {
            return std::unexpected(fmt::format("Failed to create config directory {}: {}",
                                               dir.string(), ec.message()));
        }
    }
    // The last step, and every failure returned from it happens before the new file takes the old
    // one's place. That is what lets stayed_in_file_warning say that the credentials are still in
    // the file.
    if (auto written = write_atomically(target, serialize(config)); !written) {
        return std::unexpected(
            fmt::format("Failed to write {}: {}", target.string(), written.error()));
    }
    return {};
}

// The one line that says the credentials stayed in the file, why, and whether others can
// read it there.
std::string stayed_in_file_warning(const fs::path& path, const std::string& why) {
    std::string line =
        fmt::format("[config] The credentials were not moved out of {}: {}. They stay in that file",
                    path.string(), why);
    struct stat info {};
    // stat follows links, so the mode is that of the file holding the credentials. Mode 0644 adds
    // the chmod hint, 0600 does not, and if stat fails the hint is left out.
    if (::stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        line += fmt::format(", which group or others can read (chmod 600 {})", path.string());
    }
    return line + ".";
}

}  // namespace

// Used by read_hotkeys when the file has no `hotkeys` key. A nullopt leaves the quantity or price
// offset unset, and serialize then writes no key for it.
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

// Relies on HOME alone; it fails when the variable is unset or not valid UTF-8.
Result<fs::path> default_config_path() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || !utf8::is_valid(home)) {
        return fail(Error::config("Cannot determine home directory"));
    }
    return fs::path(home) / ".config" / "tarnwick" / "config.toml";
}

void warn_on_stderr(const std::string& line) { std::cerr << line << std::endl; }

Result<Config> Config::load(const std::optional<std::string>& path) {
    return load(path, default_credential_store());
}

// A path given by the caller is used as it is, and HOME matters only without one. The Config
// returned never carries a username or password, whether or not the move to the store succeeded.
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

    // Checked ahead of the read so that a missing file gets advice on how to create one.
    // read_regular_file still does its own checks, as the file may change in between.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return fail(Error::config(fmt::format(
            "Config file not found: {}. Copy config.example.toml to {}", shown, shown)));
    }
    auto text = read_regular_file(path);
    if (!text)
        return fail(Error::config(fmt::format("Failed to read {}: {}", shown, text.error())));
    // Gives a wrong encoding its own message, before the depth check and the parser see the text.
    if (!utf8::is_valid(*text)) {
        return fail(Error::config(
            fmt::format("Failed to read {}: stream did not contain valid UTF-8", shown)));
    }
    // The TOML reader recurses once per level: refuse deep nesting before it sees the text.
    if (auto depth = config_scan::check_depth(*text); !depth) {
        return fail(Error::config(fmt::format(
            "Failed to parse {}: nesting deeper than {} levels at line {} (table names, dotted "
            "keys, arrays and inline tables count together)",
            shown, config_scan::kMaxDepth, depth.error().line)));
    }

    toml::table root;
    // The parser reports syntax errors by throwing; they are turned into a Result here like the
    // other failures.
    try {
        root = toml::parse(*text, shown);
    } catch (const toml::parse_error& error) {
        const auto& begin = error.source().begin;
        return fail(Error::config(fmt::format("Failed to parse {}: {} at line {}, column {}", shown,
                                              error.description(), begin.line, begin.column)));
    }
    auto config = read_config(root);
    if (!config) {
        return fail(
            Error::config(fmt::format("Failed to parse {}: {}", shown, config.error().text)));
    }

    // Takes the credentials out and clears the fields in one step, before the move is tried, so no
    // later path can return them.
    std::optional<std::string> username = std::exchange(config->broker.username, std::nullopt);
    std::optional<std::string> password = std::exchange(config->broker.password, std::nullopt);
    // Both must be present and non-empty. With only one of them nothing is stored, the file stays
    // as it is and no warning is given.
    if (username && password && !username->empty() && !password->empty()) {
        // A failed move leaves the credentials in the file; loading still succeeds.
        if (auto moved = migrate_credentials(path, *config, *username, *password, store); !moved) {
            warn(stayed_in_file_warning(path, moved.error()));
        }
    }
    return std::move(*config);
}

}  // namespace tarnwick
