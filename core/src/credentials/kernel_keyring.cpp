/*
 * Implements the Backend interface on one kernel keyring, with one "user" key per user name.
 * Storing adds or updates the key and then narrows its permissions; looking up and removing both
 * search for the key by its description first. A key that is not there is a normal answer, an
 * empty lookup or a false removal, and other failures become text made from errno.
 */
#include <keyutils.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "credentials/store.hpp"
#include "credentials/backend.hpp"

namespace tarnwick::credentials {

namespace {

std::string keyring_error(int error) {
    return std::string("Platform secure storage failure: ") + std::strerror(error);
}

// An expired or revoked key can no longer be read, so it counts as absent. This lets a caller go
// on to another backend instead of reporting a failure.
bool is_missing(int error) {
    return error == ENOKEY || error == EKEYEXPIRED || error == EKEYREVOKED;
}

class KernelKeyring final : public Backend {
public:
    explicit KernelKeyring(key_serial_t keyring) : keyring_(keyring) {}

    std::string name() const override { return "the kernel keyring"; }
    bool persistent() const override { return false; }
    // There is no separate probe: a keyring that cannot be used shows up as the error of the
    // operation itself.
    std::optional<std::string> unreachable() override { return std::nullopt; }

    std::expected<void, std::string> store(const std::string& user,
                                           const std::string& secret) override {
        const key_serial_t key =
            add_key("user", description(user).c_str(), secret.data(), secret.size(), keyring_);
        if (key < 0) return std::unexpected(keyring_error(errno));
        // Only this user may see or use the secret.
        if (keyctl_setperm(key, KEY_POS_ALL | KEY_USR_ALL) < 0) {
            // Cleaning up may change errno, so the cause of the failed permission call is kept
            // before the key is invalidated.
            const int error = errno;
            keyctl_invalidate(key);
            return std::unexpected(keyring_error(error));
        }
        return {};
    }

    Lookup lookup(const std::string& user) override {
        const long key = keyctl_search(keyring_, "user", description(user).c_str(), 0);
        if (key < 0) {
            if (is_missing(errno)) return std::nullopt;
            return std::unexpected(keyring_error(errno));
        }
        void* buffer = nullptr;
        const long length = keyctl_read_alloc(static_cast<key_serial_t>(key), &buffer);
        if (length < 0) return std::unexpected(keyring_error(errno));
        // Built from the length, so a secret with zero bytes in it survives. The buffer belongs to
        // this function and is wiped before it is freed.
        std::string secret(static_cast<const char*>(buffer), static_cast<std::size_t>(length));
        std::memset(buffer, 0, static_cast<std::size_t>(length));
        std::free(buffer);
        return secret;
    }

    std::expected<bool, std::string> remove(const std::string& user) override {
        const long key = keyctl_search(keyring_, "user", description(user).c_str(), 0);
        if (key < 0) {
            if (is_missing(errno)) return false;
            return std::unexpected(keyring_error(errno));
        }
        // Invalidating destroys the key itself, not only this keyring's link to it.
        if (keyctl_invalidate(static_cast<key_serial_t>(key)) < 0) {
            return std::unexpected(keyring_error(errno));
        }
        return true;
    }

private:
    // Store, lookup and remove must build the same text, or a stored key is not found again; user
    // "password" gives "tarnwick:password".
    static std::string description(const std::string& user) {
        return std::string(kCredentialService) + ":" + user;
    }

    key_serial_t keyring_;
};

}  // namespace

std::unique_ptr<Backend> kernel_keyring(int keyring) {
    return std::make_unique<KernelKeyring>(keyring);
}

}  // namespace tarnwick::credentials
