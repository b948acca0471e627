/*
 * Spreads each secret over an ordered list of backends. Writing tries every backend and succeeds
 * when at least one accepts, reading stops at the first that holds the secret, and removing visits
 * them all. A store and its entries share the same backend objects, so what a backend remembers,
 * such as whether it can be reached, serves every entry. Saving a username and password writes
 * both and then reads both back, and the record of where they went can be turned into a warning
 * about reboots.
 */
#include "credentials/store.hpp"

#include <fmt/format.h>
#include <keyutils.h>

#include <cstdlib>
#include <string_view>

#include "credentials/backend.hpp"
#include "support/decimal.hpp"

namespace tarnwick {

namespace {

using credentials::Backend;

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string joined;
    for (const auto& part : parts) {
        // No separator goes before the first part: "a" and "b" with "; " give "a; b", and an empty
        // list gives an empty string.
        if (!joined.empty()) joined += separator;
        joined += part;
    }
    return joined;
}

// One secret across the backends, in order: stored in every one that takes it, read from the
// first that holds it.
class LayeredEntry final : public CredentialEntry {
public:
    LayeredEntry(std::vector<std::shared_ptr<Backend>> backends, std::string user)
        : backends_(std::move(backends)), user_(std::move(user)) {}

    std::expected<void, std::string> set_secret(const std::string& secret) override {
        std::vector<std::string> accepted;
        std::vector<std::string> problems;
        // These two flags decide the reboot warning: whether a lasting backend took the secret,
        // and whether one was tried without success.
        bool persistent = false;
        bool persistence_missed = false;
        for (const auto& backend : backends_) {
            // A backend is asked to store only when it is reachable. Either kind of failure ends
            // up in `problem`, and the loop goes on to the next backend.
            std::optional<std::string> problem = backend->unreachable();
            if (problem) {
                problem = fmt::format("{} is not reachable: {}", backend->name(), *problem);
            } else if (auto stored = backend->store(user_, secret); !stored) {
                problem = fmt::format("{} refused it: {}", backend->name(), stored.error());
            }
            if (problem) {
                problems.push_back(std::move(*problem));
                persistence_missed = persistence_missed || backend->persistent();
            } else {
                accepted.push_back(backend->name());
                persistent = persistent || backend->persistent();
            }
        }
        // Fails only when no backend took the secret; stored_in_ then keeps its earlier value.
        if (accepted.empty()) return std::unexpected(join(problems, "; "));
        stored_in_.where = join(accepted, " and ");
        stored_in_.lost_at_reboot.reset();
        // Set only if a lasting backend was missed and none accepted. With the Secret Service down
        // and the kernel keyring accepting, it holds the service's problem; in a store with the
        // kernel keyring alone no lasting backend was missed, so it stays empty.
        if (!persistent && persistence_missed) stored_in_.lost_at_reboot = join(problems, "; ");
        return {};
    }

    std::expected<std::string, std::string> get_secret() const override {
        std::vector<std::string> searched;
        std::vector<std::string> problems;
        for (const auto& backend : backends_) {
            // An unreachable or failing backend does not end the search; its reason is kept for
            // the message in case no later backend has the secret.
            if (auto why = backend->unreachable()) {
                problems.push_back(fmt::format("{} is not reachable: {}", backend->name(), *why));
                continue;
            }
            auto found = backend->lookup(user_);
            if (!found) {
                problems.push_back(fmt::format("{} failed: {}", backend->name(), found.error()));
            } else if (*found) {
                // The outer layer tells failure from success and the inner one tells found from
                // absent, hence the double dereference. Problems met earlier are dropped once a
                // secret is found.
                return std::move(**found);
            } else {
                searched.push_back(backend->name());
            }
        }
        // Only backends that answered without an entry are named as searched, for example "No
        // matching entry found in the kernel keyring (the Secret Service is not reachable: ...)".
        std::string text = searched.empty()
                               ? std::string("No store could be searched")
                               : "No matching entry found in " + join(searched, " or ");
        if (!problems.empty()) text += " (" + join(problems, "; ") + ")";
        return std::unexpected(
            text +
            ". Put username and password under [broker] in the configuration file (the next run "
            "moves them into the credential store), or run `tarnwick-cli login`");
    }

    StoredIn stored_in() const override { return stored_in_; }

    // Does not stop at the first hit, since set_secret may have left a copy in several backends. A
    // backend that had nothing to remove appears in none of the lists, so an empty Removal means
    // that all were asked and none held the secret.
    Removal remove() override {
        Removal removal;
        for (const auto& backend : backends_) {
            if (auto why = backend->unreachable()) {
                removal.not_reachable.push_back(fmt::format("{}: {}", backend->name(), *why));
            } else if (auto removed = backend->remove(user_); !removed) {
                removal.failures.push_back(fmt::format("{}: {}", backend->name(), removed.error()));
            } else if (*removed) {
                removal.removed_from.push_back(backend->name());
            }
        }
        return removal;
    }

private:
    std::vector<std::shared_ptr<Backend>> backends_;
    std::string user_;
    StoredIn stored_in_;
};

class LayeredStore final : public CredentialStore {
public:
    explicit LayeredStore(std::vector<std::shared_ptr<Backend>> backends)
        : backends_(std::move(backends)) {}

    std::unique_ptr<CredentialEntry> get_entry(const std::string& user) override {
        // The entry copies the list of shared pointers, so it keeps the backends alive even if the
        // store goes away first.
        return std::make_unique<LayeredEntry>(backends_, user);
    }

private:
    std::vector<std::shared_ptr<Backend>> backends_;
};

// "@u", "@s", ... or a keyring serial number. Anything else names no keyring (0), so every
// operation fails instead of falling back to the user's real keyring.
key_serial_t parse_keyring(std::string_view name) {
    if (name == "@t") return KEY_SPEC_THREAD_KEYRING;
    if (name == "@p") return KEY_SPEC_PROCESS_KEYRING;
    if (name == "@s") return KEY_SPEC_SESSION_KEYRING;
    if (name == "@u") return KEY_SPEC_USER_KEYRING;
    if (name == "@us") return KEY_SPEC_USER_SESSION_KEYRING;
    const auto serial = decimal::parse_signed<key_serial_t>(name);
    // The test for a positive serial also keeps out raw special ids: "-4", the number behind
    // KEY_SPEC_USER_KEYRING, gives 0 and does not open the user keyring.
    return serial && *serial > 0 ? *serial : 0;
}

}  // namespace

std::unique_ptr<CredentialStore> make_keyring_store(int keyring) {
    return std::make_unique<LayeredStore>(
        std::vector<std::shared_ptr<Backend>>{credentials::kernel_keyring(keyring)});
}

// The order matters: reads ask the Secret Service first and use the kernel keyring when the
// service cannot be reached, fails or has no entry.
std::unique_ptr<CredentialStore> make_system_store(int keyring) {
    return std::make_unique<LayeredStore>(std::vector<std::shared_ptr<Backend>>{
        credentials::secret_service(), credentials::kernel_keyring(keyring)});
}

CredentialStore& default_credential_store() {
    // Initialised on the first call, so TARNWICK_KEYRING is read once and later changes to it have
    // no effect. When it is set, the Secret Service is left out altogether.
    static const std::unique_ptr<CredentialStore> store = []() {
        if (const char* name = std::getenv("TARNWICK_KEYRING")) {
            return make_keyring_store(parse_keyring(name));
        }
        return make_system_store(KEY_SPEC_USER_KEYRING);
    }();
    return *store;
}

std::unique_ptr<CredentialEntry> get_entry(const std::string& user) {
    return default_credential_store().get_entry(user);
}

std::expected<StoredIn, std::string> store_credentials(CredentialStore& store,
                                                       const std::string& username,
                                                       const std::string& password) {
    const std::pair<const char*, const std::string*> both[] = {{"username", &username},
                                                               {"password", &password}};
    StoredIn stored_in;
    for (const auto& [user, secret] : both) {
        auto entry = store.get_entry(user);
        if (auto saved = entry->set_secret(*secret); !saved) {
            return std::unexpected(
                fmt::format("Failed to save {} to keyring: {}", user, saved.error()));
        }
        // Overwritten in each round, so the caller gets the record of the password, which is
        // written last.
        stored_in = entry->stored_in();
    }
    // Read back through new entries, the way a later run would. This catches a backend that
    // refused the write but still holds an older secret and comes earlier in the order, because
    // get_secret would return that one.
    for (const auto& [user, secret] : both) {
        auto read = store.get_entry(user)->get_secret();
        if (!read || *read != *secret) {
            return std::unexpected(
                fmt::format("Failed to save {} to keyring: it does not read back as stored", user));
        }
    }
    return stored_in;
}

// With only the kernel keyring accepting, `where` is "the kernel keyring" and the brackets hold
// the reason that the Secret Service was missed. No lost_at_reboot means nothing to warn about.
std::optional<std::string> reboot_warning(const StoredIn& stored_in) {
    if (!stored_in.lost_at_reboot) return std::nullopt;
    return fmt::format(
        "The credentials are in {} only ({}), which does not keep them across a reboot; after a "
        "reboot, store them again with `tarnwick-cli login`.",
        stored_in.where, *stored_in.lost_at_reboot);
}

}  // namespace tarnwick
