// The credential store: generic secrets under service "tarnwick", addressed by user name
// ("username", "password"). On Linux they are kept in the freedesktop Secret Service when one
// is reachable (it keeps them across reboots) and always in the kernel keyring (which loses
// them at reboot).
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"

namespace tarnwick {

inline constexpr const char* kCredentialService = "tarnwick";

// Where a stored secret is kept, for messages.
struct StoredIn {
    std::string where;  // e.g. "the Secret Service and the kernel keyring"
    // Set when the store keeps secrets across reboots but could not this time (its persistent
    // place was unreachable or refused): why.
    std::optional<std::string> lost_at_reboot;
};

// What removing a secret did.
struct Removal {
    std::vector<std::string> removed_from;   // places that held the secret
    std::vector<std::string> failures;       // places that could not be cleared, and why
    std::vector<std::string> not_reachable;  // places that could not be asked, and why
};

// One secret of the store.
class CredentialEntry {
public:
    virtual ~CredentialEntry() = default;
    // Store errors are returned as their description text.
    virtual std::expected<void, std::string> set_secret(const std::string& secret) = 0;
    virtual std::expected<std::string, std::string> get_secret() const = 0;
    // Where the last successful set_secret kept the secret.
    virtual StoredIn stored_in() const { return {"the credential store", std::nullopt}; }
    virtual Removal remove() { return {{}, {"this store cannot remove secrets"}, {}}; }
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    virtual std::unique_ptr<CredentialEntry> get_entry(const std::string& user) = 0;
};

// A store on one kernel keyring, given by serial or special id such as
// KEY_SPEC_USER_KEYRING.
std::unique_ptr<CredentialStore> make_keyring_store(int keyring);

// The Secret Service first, then the kernel keyring `keyring`: a secret is stored in both
// (in the keyring alone when the Secret Service cannot take it) and read from the first that
// holds it.
std::unique_ptr<CredentialStore> make_system_store(int keyring);

// The process's credential store: with TARNWICK_KEYRING set, the kernel keyring it names (a
// serial number or "@s"/"@u"/...; tests and the demo use a private keyring) and nothing else;
// otherwise the system store on the user keyring, which lives as long as the user has
// processes and is lost at reboot.
CredentialStore& default_credential_store();

// get_entry on the default store.
std::unique_ptr<CredentialEntry> get_entry(const std::string& user);

// Stores both credentials and reads them back; they count as stored only when both read
// back equal. The error text names the failing credential ("Failed to save username to
// keyring: ...").
std::expected<StoredIn, std::string> store_credentials(CredentialStore& store,
                                                       const std::string& username,
                                                       const std::string& password);

// What to tell the user when stored credentials do not survive a reboot: where they are, why
// only there, and how to store them again.
std::optional<std::string> reboot_warning(const StoredIn& stored_in);

}  // namespace tarnwick
