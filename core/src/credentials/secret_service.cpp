/*
 * Implements the Backend interface on the freedesktop Secret Service through libsecret. Each
 * operation blocks in a synchronous call while a watcher thread waits to cancel it at the
 * deadline, so an unanswered unlock prompt ends as an error. A separate check on the session bus
 * tells whether the service can be asked at all, and its answer is kept for the life of the
 * object. GLib errors are turned into text and freed at the point where they are reported.
 */
#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "credentials/store.hpp"
#include "credentials/backend.hpp"

namespace tarnwick::credentials {

namespace {

constexpr const char* kBusName = "org.freedesktop.secrets";
constexpr int kBusCallMillis = 5000;

// Items match on the two attributes alone, so that entries made by other tools with the same
// attributes (secret-tool store service tarnwick user password) are found too.
const SecretSchema* schema() {
    // Built once and static, so the returned pointer stays valid. The braces zero the whole
    // struct, and the first attribute slot left without a name ends the list for libsecret.
    static const SecretSchema value = [] {
        SecretSchema schema{};
        schema.name = "org.tarnwick.Credential";
        schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        schema.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return schema;
    }();
    return &value;
}

// Owns a GError and turns it into text.
std::string take_message(GError* error) {
    std::string text = error != nullptr ? error->message : "unknown error";
    // Clears only this function's copy of the pointer: the caller's GError is freed and must not
    // be used again.
    g_clear_error(&error);
    return text;
}

// Cancels `cancellable` when `limit` passes before the object goes away.
class Deadline {
public:
    Deadline(GCancellable* cancellable, std::chrono::seconds limit)
        : watcher_([this, cancellable, limit] {
              std::unique_lock lock(mutex_);
              // wait_for returns the value of the predicate, so it is false only when the limit
              // passed with finished_ still unset. With a limit of 120 seconds, a call that
              // returns after 3 wakes the watcher early and nothing is cancelled.
              if (!done_.wait_for(lock, limit, [this] { return finished_; })) {
                  g_cancellable_cancel(cancellable);
              }
          }) {}
    ~Deadline() {
        {
            // Setting the flag under the mutex keeps the watcher from missing the wake-up between
            // testing finished_ and going to sleep.
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        done_.notify_one();
        // After the join the watcher can no longer touch the cancellable, which the owner may then
        // release.
        watcher_.join();
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    // Declared last because members are initialised in declaration order: the thread starts at
    // once and uses the mutex, the condition variable and the flag.
    std::thread watcher_;
};

// Runs `call` with a cancellable that the deadline cancels.
template <class Call>
auto with_deadline(std::chrono::seconds limit, Call call) {
    GCancellable* cancellable = g_cancellable_new();
    // The inner lambda limits the Deadline's scope: its destructor joins the watcher before the
    // cancellable is released below. Moving the unref inside would let a late cancel reach a freed
    // object.
    auto result = [&] {
        Deadline deadline(cancellable, limit);
        return call(cancellable);
    }();
    g_object_unref(cancellable);
    return result;
}

class SecretService final : public Backend {
public:
    explicit SecretService(std::chrono::seconds deadline) : deadline_(deadline) {}

    std::string name() const override { return "the Secret Service"; }
    bool persistent() const override { return true; }

    // Reachable when the session bus answers and something owns the service name or can be
    // started for it. Asked once.
    std::optional<std::string> unreachable() override {
        // A negative answer is kept as well, so a service that appears later is not noticed by
        // this object. This also spares each operation up to two bus calls.
        if (!checked_) {
            unreachable_ = find_service();
            checked_ = true;
        }
        return unreachable_;
    }

    std::expected<void, std::string> store(const std::string& user,
                                           const std::string& secret) override {
        // The secret is handed over with its length and stored as binary, so it need not be free
        // of zero bytes. This reference is released after the call, whether or not it succeeded.
        SecretValue* value =
            secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        const std::string label = std::string(kCredentialService) + " " + user;
        GError* error = nullptr;
        const bool stored = with_deadline(deadline_, [&](GCancellable* cancellable) {
            return secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT,
                                                     label.c_str(), value, cancellable, &error,
                                                     "service", kCredentialService, "user",
                                                     user.c_str(), nullptr) != FALSE;
        });
        secret_value_unref(value);
        if (!stored) return std::unexpected(take_message(error));
        return {};
    }

    Lookup lookup(const std::string& user) override {
        GError* error = nullptr;
        SecretValue* value = with_deadline(deadline_, [&](GCancellable* cancellable) {
            return secret_password_lookup_binary_sync(schema(), cancellable, &error, "service",
                                                      kCredentialService, "user", user.c_str(),
                                                      nullptr);
        });
        // A null value means either a failure or no match, and only the error tells them apart, so
        // it is tested first.
        if (error != nullptr) return std::unexpected(take_message(error));
        if (value == nullptr) return std::nullopt;
        gsize length = 0;
        const gchar* data = secret_value_get(value, &length);
        // The data belongs to the SecretValue, so it has to be copied before the unref.
        std::string secret(data, length);
        secret_value_unref(value);
        return secret;
    }

    std::expected<bool, std::string> remove(const std::string& user) override {
        GError* error = nullptr;
        const bool removed = with_deadline(deadline_, [&](GCancellable* cancellable) {
            return secret_password_clear_sync(schema(), cancellable, &error, "service",
                                              kCredentialService, "user", user.c_str(),
                                              nullptr) != FALSE;
        });
        // FALSE stands both for an error and for nothing removed; testing the error first leaves
        // false to mean that there was no such item.
        if (error != nullptr) return std::unexpected(take_message(error));
        return removed;
    }

private:
    // An empty result means reachable; otherwise the text says why not.
    static std::optional<std::string> find_service() {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (bus == nullptr) return take_message(error);
        // On success the caller owns the returned GVariant and must unref it. Each call waits at
        // most 5000 ms, so the two questions below take no more than about ten seconds together.
        auto ask = [bus](const char* method, GVariant* arguments,
                         const GVariantType* reply) -> std::expected<GVariant*, std::string> {
            GError* failure = nullptr;
            GVariant* answer = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                method, arguments, reply, G_DBUS_CALL_FLAGS_NONE, kBusCallMillis, nullptr,
                &failure);
            if (answer == nullptr) return std::unexpected(take_message(failure));
            return answer;
        };
        // Run on the spot as a lambda so that each early return still passes the release of the
        // bus reference below.
        auto problem = [&]() -> std::optional<std::string> {
            auto owned = ask("NameHasOwner", g_variant_new("(s)", kBusName), G_VARIANT_TYPE("(b)"));
            if (!owned) return owned.error();
            gboolean has_owner = FALSE;
            g_variant_get(*owned, "(b)", &has_owner);
            g_variant_unref(*owned);
            if (has_owner) return std::nullopt;
            // No one owns the name yet: the bus may start a service for it.
            auto names = ask("ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"));
            if (!names) return names.error();
            GVariantIter* iter = nullptr;
            // This allocates the iterator, which is why it is freed separately from the reply.
            g_variant_get(*names, "(as)", &iter);
            bool found = false;
            const gchar* name = nullptr;
            // "&s" borrows each name from the reply instead of copying it, so the names must not
            // be used once the reply is released.
            while (!found && g_variant_iter_next(iter, "&s", &name)) {
                found = g_strcmp0(name, kBusName) == 0;
            }
            g_variant_iter_free(iter);
            g_variant_unref(*names);
            if (found) return std::nullopt;
            return std::string("nothing provides ") + kBusName + " on the session bus";
        }();
        g_object_unref(bus);
        return problem;
    }

    std::chrono::seconds deadline_;
    bool checked_ = false;
    std::optional<std::string> unreachable_;
};

}  // namespace

std::unique_ptr<Backend> secret_service(std::chrono::seconds deadline) {
    return std::make_unique<SecretService>(deadline);
}

}  // namespace tarnwick::credentials
