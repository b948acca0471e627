/*
 * Keeps secrets as "user" keys in one Linux kernel keyring. A store holds only the keyring id and
 * hands out entries that carry their own copy of it with the key description, so an entry does not
 * depend on its store's lifetime. The kernel is first asked when a secret is set or read, and
 * failures come back as text built from errno. The process-wide store picks its keyring once, on
 * first use.
 */
#include "credentials.hpp"

#include <keyutils.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace tarnwick {

namespace {

// Absent, expired and revoked keys share one message because the remedy is the same: supply the
// credentials again. Any other errno is reported in the system's own words.
std::string keyring_error(int error) {
    if (error == ENOKEY || error == EKEYEXPIRED || error == EKEYREVOKED) {
        return "No matching entry found in secure storage. Put username and password under "
               "[broker] in the configuration file; the next run moves them into the credential "
               "store";
    }
    return std::string("Platform secure storage failure: ") + std::strerror(error);
}

// A "user" key named "tarnwick:<user>" in one kernel keyring.
class KeyringEntry final : public CredentialEntry {
public:
    KeyringEntry(key_serial_t keyring, std::string description)
        : keyring_(keyring), description_(std::move(description)) {}

    std::expected<void, std::string> set_secret(const std::string& secret) override {
        // add_key updates a key of the same type and description that the keyring already holds,
        // so setting a secret twice replaces it. The size is passed along, so the bytes need no
        // terminator.
        const key_serial_t key =
            add_key("user", description_.c_str(), secret.data(), secret.size(), keyring_);
        if (key < 0) return std::unexpected(keyring_error(errno));
        // Only this user may see or use the secret.
        if (keyctl_setperm(key, KEY_POS_ALL | KEY_USR_ALL) < 0) {
            // errno is saved first because keyctl_invalidate may overwrite it. The key is dropped
            // so that a secret whose permissions could not be set does not stay behind.
            const int error = errno;
            keyctl_invalidate(key);
            return std::unexpected(keyring_error(error));
        }
        return {};
    }

    std::expected<std::string, std::string> get_secret() const override {
        const long key = keyctl_search(keyring_, "user", description_.c_str(), 0);
        if (key < 0) return std::unexpected(keyring_error(errno));
        void* buffer = nullptr;
        // keyctl_read_alloc allocates the buffer and leaves it to the caller, so the bytes are
        // copied out by length, wiped and then freed, in that order.
        const long length = keyctl_read_alloc(static_cast<key_serial_t>(key), &buffer);
        if (length < 0) return std::unexpected(keyring_error(errno));
        std::string secret(static_cast<const char*>(buffer), static_cast<std::size_t>(length));
        std::memset(buffer, 0, static_cast<std::size_t>(length));
        std::free(buffer);
        return secret;
    }

private:
    key_serial_t keyring_;
    std::string description_;
};

class KeyringStore final : public CredentialStore {
public:
    explicit KeyringStore(key_serial_t keyring) : keyring_(keyring) {}

    std::unique_ptr<CredentialEntry> get_entry(const std::string& user) override {
        return std::make_unique<KeyringEntry>(keyring_,
                                              std::string(kCredentialService) + ":" + user);
    }

private:
    key_serial_t keyring_;
};

// "@u", "@s", ... or a keyring serial number. Anything else names no keyring (0), so every
// operation fails instead of falling back to the user's real keyring.
key_serial_t parse_keyring(std::string_view name) {
    if (name == "@t") return KEY_SPEC_THREAD_KEYRING;
    if (name == "@p") return KEY_SPEC_PROCESS_KEYRING;
    if (name == "@s") return KEY_SPEC_SESSION_KEYRING;
    if (name == "@u") return KEY_SPEC_USER_KEYRING;
    if (name == "@us") return KEY_SPEC_USER_SESSION_KEYRING;
    char* end = nullptr;
    const long serial = std::strtol(std::string(name).c_str(), &end, 10);
    if (end != nullptr && *end == '\0' && serial > 0) return static_cast<key_serial_t>(serial);
    return 0;
}

}  // namespace

std::unique_ptr<CredentialStore> make_keyring_store(int keyring) {
    return std::make_unique<KeyringStore>(keyring);
}

CredentialStore& default_credential_store() {
    // The user keyring outlives a login session; TARNWICK_KEYRING points tests and the demo
    // at a private keyring instead.
    static KeyringStore store([] {
        const char* name = std::getenv("TARNWICK_KEYRING");
        return name ? parse_keyring(name) : KEY_SPEC_USER_KEYRING;
    }());
    return store;
}

std::unique_ptr<CredentialEntry> get_entry(const std::string& user) {
    return default_credential_store().get_entry(user);
}

}  // namespace tarnwick
