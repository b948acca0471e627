/*
 * Turns the scenario's "faults" object into one Faults value and holds the socket helpers that
 * some of those faults need. Each key is offered to the switches of read_faults first, then to
 * read_order_fault, then to read_link_fault, which fills the link member; a key that none of them
 * claims is an error. The first bad value throws, so a caller gets a complete Faults or none. The
 * socket helpers keep no state between calls.
 */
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

// The test is on the JSON type, not the value: a parsed 5 passes, while -5, 5.0 and "5" throw. The
// name is used only in the error message.
std::size_t count_of(const json& value, const char* name) {
    if (!value.is_number_unsigned()) {
        throw std::runtime_error(std::string("faults.") + name + " must be a non-negative integer");
    }
    return value.get<std::size_t>();
}

bool flag_of(const json& value, const char* name) {
    if (!value.is_boolean()) {
        throw std::runtime_error(std::string("faults.") + name + " is true or false");
    }
    return value.get<bool>();
}

// An order id: a positive integer of the 32-bit wire range.
int order_id_of(const json& value, const char* name) {
    const std::size_t id = count_of(value, name);
    // Checked while still a std::size_t, because narrowing first could turn a large number into a
    // plausible id.
    if (id == 0 || id > 0x7FFFFFFFu) {
        throw std::runtime_error(std::string("faults.") + name + " is an order id (1..2147483647)");
    }
    return static_cast<int>(id);
}

std::string text_of(const json& value, const char* name) {
    if (!value.is_string()) throw std::runtime_error(std::string("faults.") + name + " is a text");
    return value.get<std::string>();
}

// The switches about the client's orders; false when `key` is none of them.
bool read_order_fault(const std::string& key, const json& value, Faults& f) {
    if (key == "next_valid_id_behind") {
        const std::size_t behind = count_of(value, "next_valid_id_behind");
        // Zero is allowed here, unlike for an order id: it still sets the optional and asks for an
        // id equal to the highest one.
        if (behind > 0x7FFFFFFFu) {
            throw std::runtime_error("faults.next_valid_id_behind is too large");
        }
        f.next_valid_id_behind = static_cast<int>(behind);
    } else if (key == "unconfirmed_cancels") {
        f.unconfirmed_cancels = flag_of(value, "unconfirmed_cancels");
    } else if (key == "reject_other_order") {
        f.reject_other_order = order_id_of(value, "reject_other_order");
    } else if (key == "fill_other_order") {
        f.fill_other_order = order_id_of(value, "fill_other_order");
    } else if (key == "drop_after_place_order") {
        f.drop_after_place_order = flag_of(value, "drop_after_place_order");
    } else {
        // Not an error yet: read_faults goes on to offer the key to read_link_fault.
        return false;
    }
    return true;
}

}  // namespace

bool Faults::any() const {
    // The optionals count by presence, not by value, so close_after_messages of 0 makes this true
    // while trickle_ms of 0 does not.
    return stall || close_after_messages || trickle_ms > 0 || garbage || garbage_message ||
           drop_in_snapshot || oversized_bytes || next_valid_id_behind || unconfirmed_cancels ||
           reject_other_order || fill_other_order || drop_after_place_order || link.any();
}

Faults read_faults(const json& section) {
    if (!section.is_object()) throw std::runtime_error("faults: expected an object");
    Faults f;
    for (const auto& [key, value] : section.items()) {
        if (key == "stall") {
            f.stall = flag_of(value, "stall");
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
            // Compared with snapshot_name rather than literals, so reading and naming a snapshot
            // share one spelling.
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
            // The prefix oversized_message writes has four bytes, so 4294967295 is the largest
            // size it can announce.
            if (*f.oversized_bytes > 0xFFFFFFFFu) {
                throw std::runtime_error("faults.oversized_bytes must fit a length prefix");
            }
        } else if (!read_order_fault(key, value, f) && !read_link_fault(key, value, f.link)) {
            throw std::runtime_error("faults: unknown switch \"" + key + "\"");
        }
    }
    return f;
}

std::string_view snapshot_name(Snapshot snapshot) {
    return snapshot == Snapshot::Positions ? "positions" : "open_orders";
}

// With trickling on, the pause comes before each byte, the first included: 10 bytes at 50 ms take
// at least 500 ms, and the calling thread is blocked meanwhile. The first failed write ends the
// message, leaving the peer with only part of it.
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
    // Most significant byte first. The prefix counts the letters but not itself: a size of 300
    // gives the bytes 0, 0, 1, 44 and 304 bytes in total.
    for (int shift : {24, 16, 8, 0}) bytes.push_back(static_cast<char>((size >> shift) & 0xFF));
    bytes.append(size, 'x');
    return bytes;
}

void wait_for_the_client_to_leave(int fd) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        // A signal that interrupts recv says nothing about the client, so the wait goes on.
        if (got < 0 && errno == EINTR) continue;
        // Zero means the client closed its side; any error other than EINTR ends the wait too.
        if (got <= 0) return;
    }
}

}  // namespace tws_sim
