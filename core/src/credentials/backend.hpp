// The places a credential store keeps secrets in: the kernel keyring and the freedesktop
// Secret Service. The store (credentials.cpp) decides which to use and in what order.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick::credentials {

// A lookup that finds no entry is not an error.
using Lookup = std::expected<std::optional<std::string>, std::string>;

class Backend {
public:
    virtual ~Backend() = default;
    // For messages: "the kernel keyring", "the Secret Service".
    virtual std::string name() const = 0;
    // Whether what it keeps survives a reboot.
    virtual bool persistent() const = 0;
    // Why it cannot be asked at all, when it cannot (no session bus, no service on it).
    virtual std::optional<std::string> unreachable() = 0;
    virtual std::expected<void, std::string> store(const std::string& user,
                                                   const std::string& secret) = 0;
    virtual Lookup lookup(const std::string& user) = 0;
    // True when there was a secret to remove.
    virtual std::expected<bool, std::string> remove(const std::string& user) = 0;
};

// "user" keys named "tarnwick:<user>" in the kernel keyring with this serial or special id.
std::unique_ptr<Backend> kernel_keyring(int keyring);

// Items with the attributes service = "tarnwick" and user = <user> in the default collection
// of the Secret Service on the session bus. No call waits longer than `deadline` (an unlock
// prompt may need a person).
std::unique_ptr<Backend> secret_service(std::chrono::seconds deadline = std::chrono::seconds(120));

}  // namespace tarnwick::credentials
