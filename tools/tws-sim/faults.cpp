#include "tools/tws-sim/faults.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "tools/tws-sim/wire.hpp"

namespace tws_sim {

using nlohmann::json;

namespace {

std::size_t count_of(const json& value, const char* name) {
    if (!value.is_number_unsigned()) {
        throw std::runtime_error(std::string("faults.") + name + " must be a non-negative integer");
    }
    return value.get<std::size_t>();
}

std::string text_of(const json& value, const char* name) {
    if (!value.is_string()) throw std::runtime_error(std::string("faults.") + name + " is a text");
    return value.get<std::string>();
}

}  // namespace

bool Faults::any() const {
    return stall || close_after_messages || trickle_ms > 0 || garbage || garbage_message ||
           drop_in_snapshot || oversized_bytes;
}

Faults read_faults(const json& section) {
    if (!section.is_object()) throw std::runtime_error("faults: expected an object");
    Faults f;
    for (const auto& [key, value] : section.items()) {
        if (key == "stall") {
            if (!value.is_boolean()) throw std::runtime_error("faults.stall is true or false");
            f.stall = value.get<bool>();
        } else if (key == "close_after_messages") {
            f.close_after_messages = count_of(value, "close_after_messages");
        } else if (key == "trickle_ms") {
            f.trickle_ms = static_cast<int>(count_of(value, "trickle_ms"));
        } else if (key == "garbage") {
            f.garbage = text_of(value, "garbage");
        } else if (key == "garbage_message") {
            f.garbage_message = text_of(value, "garbage_message");
        } else if (key == "drop_in_snapshot") {
            const std::string name = text_of(value, "drop_in_snapshot");
            if (name == snapshot_name(Snapshot::Positions)) {
                f.drop_in_snapshot = Snapshot::Positions;
            } else if (name == snapshot_name(Snapshot::OpenOrders)) {
                f.drop_in_snapshot = Snapshot::OpenOrders;
            } else {
                throw std::runtime_error(
                    "faults.drop_in_snapshot is \"positions\" or \"open_orders\"");
            }
        } else if (key == "oversized_bytes") {
            f.oversized_bytes = count_of(value, "oversized_bytes");
            if (*f.oversized_bytes > 0xFFFFFFFFu) {
                throw std::runtime_error("faults.oversized_bytes must fit a length prefix");
            }
        } else {
            throw std::runtime_error("faults: unknown switch \"" + key + "\"");
        }
    }
    return f;
}

std::string_view snapshot_name(Snapshot snapshot) {
    return snapshot == Snapshot::Positions ? "positions" : "open_orders";
}

bool write_message(int fd, const Faults& faults, std::string_view bytes) {
    if (faults.trickle_ms <= 0) return write_all(fd, bytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(faults.trickle_ms));
        if (!write_all(fd, bytes.substr(i, 1))) return false;
    }
    return true;
}

std::string oversized_message(std::size_t size) {
    std::string bytes;
    bytes.reserve(4 + size);
    for (int shift : {24, 16, 8, 0}) bytes.push_back(static_cast<char>((size >> shift) & 0xFF));
    bytes.append(size, 'x');
    return bytes;
}

void wait_for_the_client_to_leave(int fd) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
    }
}

}  // namespace tws_sim
