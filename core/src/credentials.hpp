// The credential store: generic secrets under service "tarnwick", addressed by user name
// ("username", "password"). On Linux they live in the kernel keyring.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "error.hpp"

namespace tarnwick {

inline constexpr const char* kCredentialService = "tarnwick";

// One secret of the store.
class CredentialEntry {
public:
    virtual ~CredentialEntry() = default;
    // Store errors are returned as their description text.
    virtual std::expected<void, std::string> set_secret(const std::string& secret) = 0;
    virtual std::expected<std::string, std::string> get_secret() const = 0;
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    virtual std::unique_ptr<CredentialEntry> get_entry(const std::string& user) = 0;
};

// A store on the kernel keyring with the given serial (or special id such as
// KEY_SPEC_USER_KEYRING).
std::unique_ptr<CredentialStore> make_keyring_store(int keyring);

// The process's credential store: the kernel keyring named by TARNWICK_KEYRING when that
// variable is set (a keyring serial number or "@s"/"@u"/...; tests use a private keyring),
// otherwise the user's persistent keyring.
CredentialStore& default_credential_store();

// get_entry on the default store.
std::unique_ptr<CredentialEntry> get_entry(const std::string& user);

}  // namespace tarnwick
