// Faults of a long-lived link: a connection dropped while the simulator stays up, a TWS that
// goes silent with the connection open, TWS's notices about its own servers and data farms on
// a schedule, an order that fills while no client is connected, and a client id that stays
// "in use" for a while after its connection ended.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tws_sim {

// Ends the connection without a goodbye after a time or a number of messages, for the first
// `connections` connections (in the order accepted); later ones are served normally.
struct ConnectionDrop {
    std::optional<int> after_ms;                // after the handshake
    std::optional<std::size_t> after_messages;  // messages sent, the version reply included
    int connections = 1;
};

// Stops answering anything (current-time requests included) and sends nothing more, while
// the connection stays open, for the first `connections` connections.
struct Silence {
    int after_ms = 0;  // after the handshake
    int connections = 1;
};

// One notice with id -1, `delay_ms` after the one before it (the first: after the handshake).
struct SystemNotice {
    int delay_ms = 0;
    int code = 0;
    std::string text;
};

// Once no connection is open any more, the working order `order_id` fills (`quantity`, by
// default what remains of it) at `price`: the book records the execution, the status and
// the position.
struct AwayFill {
    int order_id = 0;
    double price = 0.0;
    std::optional<double> quantity;
};

struct LinkFaults {
    std::optional<ConnectionDrop> drop_connection;
    std::optional<Silence> go_silent;
    std::vector<SystemNotice> system_notices;
    std::optional<AwayFill> fill_while_away;
    // After an API connection ends, the next this many startApi with its client id are
    // answered with error 326.
    int in_use_after_drop = 0;

    bool any() const;
};

// The text TWS sends with a connectivity or data-farm notice code; empty for other codes.
std::string_view system_notice_text(int code);

// Reads one link fault switch into `faults`; false when `key` is none of them. Throws
// std::runtime_error for a bad value.
bool read_link_fault(const std::string& key, const nlohmann::json& value, LinkFaults& faults);

}  // namespace tws_sim
