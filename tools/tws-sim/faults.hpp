// Faults on purpose: the scenario's "faults" object makes every API connection misbehave —
// say nothing, cut the connection after some messages or in the middle of a snapshot, send
// one byte at a time, send bytes that are not the protocol, send an oversized message — or
// puts the client's orders in hard company: a nextValidId that lags behind the book, cancels
// never confirmed, another order's rejection or fill right after a placeOrder, a connection
// that ends as soon as an order arrived — or strains a long-lived link (link_faults.hpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tools/tws-sim/link_faults.hpp"

namespace tws_sim {

// Which snapshot reply a connection is cut in.
enum class Snapshot { Positions, OpenOrders };

struct Faults {
    // Read the client's hello, then say nothing until the client leaves.
    bool stall = false;
    // End the connection once this many messages were sent (the version reply counts).
    std::optional<std::size_t> close_after_messages;
    // Send every message one byte at a time, this many milliseconds apart.
    int trickle_ms = 0;
    // These bytes, unframed, instead of the version reply (a peer that is not TWS).
    std::optional<std::string> garbage;
    // This text as one framed message after the connect messages (a message no TWS sends).
    std::optional<std::string> garbage_message;
    // End the connection after the first entry of this snapshot reply.
    std::optional<Snapshot> drop_in_snapshot;
    // One message announcing this many bytes (and sending them) after the connect messages.
    std::optional<std::size_t> oversized_bytes;

    // nextValidId (at connect and for reqIds) this far below the highest order id in the book
    // (0: equal to it), instead of past every id in use.
    std::optional<int> next_valid_id_behind;
    // Every cancelOrder is answered with orderStatus PendingCancel only; the order stays.
    bool unconfirmed_cancels = false;
    // Right after each placeOrder, before its own answer: this other order id, in the same
    // symbol and account, is opened, rejected (error 201) and made inactive.
    std::optional<int> reject_other_order;
    // Right after each placeOrder, before its own answer: this other order id, in the same
    // symbol, side, quantity and account, is opened and filled (status, execution, position).
    std::optional<int> fill_other_order;
    // Each placeOrder enters the book as a working order, and the connection ends at once,
    // without an answer.
    bool drop_after_place_order = false;

    LinkFaults link;

    bool any() const;
};

// Reads the "faults" object; throws std::runtime_error naming an unknown switch or a bad value.
Faults read_faults(const nlohmann::json& section);

// The name of a snapshot as the scenario spells it ("positions", "open_orders").
std::string_view snapshot_name(Snapshot snapshot);

// Writes the bytes of one message, trickled when the faults say so. False when the peer is
// gone.
bool write_message(int fd, const Faults& faults, std::string_view bytes);

// The bytes of an oversized message: its length prefix and `size` letters.
std::string oversized_message(std::size_t size);

// Reads and drops whatever the client sends until it leaves.
void wait_for_the_client_to_leave(int fd);

}  // namespace tws_sim
