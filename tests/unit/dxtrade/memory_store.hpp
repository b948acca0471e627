// A credential store in memory: the DXtrade tests never touch a real keyring.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "credentials/store.hpp"

namespace tarnwick::testing {

class MemoryStore final : public CredentialStore {
public:
    // Public so that a test can fill it before the code under test runs; the key is the user name
    // passed to get_entry.
    std::map<std::string, std::string> secrets;

    // Does no lookup, so an unknown user still gets an entry and the failure shows up only in
    // get_secret. The entry refers back to this store and must not outlive it.
    std::unique_ptr<CredentialEntry> get_entry(const std::string& user) override {
        return std::make_unique<Entry>(*this, user);
    }

private:
    class Entry final : public CredentialEntry {
    public:
        Entry(MemoryStore& store, std::string user) : store_(store), user_(std::move(user)) {}
        std::expected<void, std::string> set_secret(const std::string& secret) override {
            // Inserts a new secret or overwrites the old one.
            store_.secrets[user_] = secret;
            return {};
        }
        std::expected<std::string, std::string> get_secret() const override {
            // Uses find because operator[] would insert an empty secret for an unknown user and
            // report success.
            auto it = store_.secrets.find(user_);
            if (it == store_.secrets.end()) return std::unexpected("No matching entry found");
            return it->second;
        }

    private:
        MemoryStore& store_;
        std::string user_;
    };
};

}  // namespace tarnwick::testing
