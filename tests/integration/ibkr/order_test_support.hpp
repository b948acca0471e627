// Shared by the IBKR library tests of orders, cancels and long-lived links: a session
// connected to a running simulator, the event stream read with a bound, and what TWS received
// in each placeOrder and cancelOrder (read from the simulator's request log).
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ibkr/connect.hpp"
#include "ibkr/handle.hpp"
#include "tests/integration/ibkr/ibkr_test_support.hpp"

namespace ibkr_test {

using namespace std::chrono_literals;

// A connected IBKR session; disconnected at the end.
struct Session {
    explicit Session(const tarnwick::Config& config,
                     const tarnwick::Timings& timings = tarnwick::Timings{}) {
        auto connected = tarnwick::ibkr::connect(config, timings);
        if (!connected) throw std::runtime_error(connected.error().display());
        session.emplace(std::move(*connected));
        handle = session->handle;
    }
    explicit Session(const tws_test::SimProcess& sim) : Session(config_for(sim)) {}
    // A session connected elsewhere (a reconnect).
    explicit Session(tarnwick::BrokerSession connected)
        : session(std::move(connected)), handle(session->handle) {}
    ~Session() {
        if (handle) handle->disconnect();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    tarnwick::Receiver<tarnwick::BrokerEvent> start() {
        auto started = std::move(*session->streamer).start();
        return std::move(started->events);
    }
    tarnwick::ibkr::IbkrHandle& ibkr() const {
        return dynamic_cast<tarnwick::ibkr::IbkrHandle&>(*handle);
    }
    // True once the TWS connection has ended, waiting at most `limit`.
    bool ended_within(std::chrono::milliseconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto client = ibkr().client();
            if (!client || !(*client)->is_connected()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
    }

    std::optional<tarnwick::BrokerSession> session;
    std::shared_ptr<tarnwick::BrokerHandle> handle;
};

// A market order to buy one share, as the trading layer hands it on.
inline tarnwick::OrderRequest buy_one(const std::string& symbol = "AAPL") {
    tarnwick::OrderRequest request;
    request.symbol = symbol;
    request.quantity = 1.0;
    return request;
}

// Reads events until `done` holds or `limit` passes; true when it held.
inline bool read_until(tarnwick::Receiver<tarnwick::BrokerEvent>& events,
                       const std::function<bool(const tarnwick::BrokerEvent&)>& done,
                       std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        auto event = events.recv_timeout(deadline - std::chrono::steady_clock::now());
        if (!event) return false;
        if (done(*event)) return true;
    }
    return false;
}

// True once the stream has ended (every sender gone) within `limit`; the events before the
// end are handed to `seen` when given.
inline bool stream_ends_within(tarnwick::Receiver<tarnwick::BrokerEvent>& events,
                               std::chrono::milliseconds limit,
                               const std::function<void(const tarnwick::BrokerEvent&)>& seen = {}) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        auto event = events.recv_timeout(deadline - std::chrono::steady_clock::now());
        if (!event) return event.error() == tarnwick::RecvError::Disconnected;
        if (seen) seen(*event);
    }
    return false;
}

// The one order of an IBKR Orders event; null for other events.
inline const tarnwick::Order* order_in(const tarnwick::BrokerEvent& event) {
    const auto* orders = std::get_if<tarnwick::event::Orders>(&event);
    return orders && orders->orders.size() == 1 ? &orders->orders[0] : nullptr;
}

// Reads events until one reports order `order_id` with `status`; true when one did.
inline bool await_order(tarnwick::Receiver<tarnwick::BrokerEvent>& events,
                        const std::string& order_id, const std::string& status) {
    return read_until(events, [&](const tarnwick::BrokerEvent& event) {
        const tarnwick::Order* order = order_in(event);
        return order && order->orderId == order_id && order->status == status;
    });
}

// The fields that identify the order in a placeOrder TWS received.
struct Received {
    std::string order_id;
    std::string account;
    std::string order_ref;

    friend bool operator==(const Received&, const Received&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Received& r) {
        return out << "{" << r.order_id << ", " << r.account << ", " << r.order_ref << "}";
    }
};

// What TWS must have received for an order the handle answered.
inline Received received_for(const tarnwick::OrderAck& ack, const std::string& account) {
    return Received{ack.order_id.value_or("?"), account, ack.client_order_id};
}

// The logged requests named `name`, once at least `count` are there (or after the log wait).
inline std::vector<nlohmann::json> logged(const tws_test::SimProcess& sim, const std::string& name,
                                          std::size_t count) {
    sim.wait_for(
        [&](const std::vector<nlohmann::json>&) { return sim.requests(name).size() >= count; });
    return sim.requests(name);
}

// Waits until every connection the simulator accepted has ended (at most the log wait), so
// that the log holds every request that reached it.
inline bool all_connections_ended(const tws_test::SimProcess& sim) {
    const auto count = [](const std::vector<nlohmann::json>& log, const char* event) {
        return std::ranges::count_if(
            log, [&](const nlohmann::json& line) { return line.value("event", "") == event; });
    };
    return sim.wait_for([&](const std::vector<nlohmann::json>& log) {
        return count(log, "disconnected") == count(log, "accepted");
    });
}

// Every placeOrder TWS received, in order; waits until `count` are there.
inline std::vector<Received> received_orders(const tws_test::SimProcess& sim, std::size_t count) {
    std::vector<Received> out;
    for (const auto& line : logged(sim, "place_order", count)) {
        const auto& fields = line.at("fields");
        out.push_back(Received{fields.value("orderId", ""), fields.value("account", ""),
                               fields.value("orderRef", "")});
    }
    return out;
}

// The order id of every cancelOrder TWS received, in order; waits until `count` are there.
inline std::vector<std::string> received_cancels(const tws_test::SimProcess& sim,
                                                 std::size_t count) {
    std::vector<std::string> out;
    for (const auto& line : logged(sim, "cancel_order", count)) {
        out.push_back(line.at("fields").value("orderId", ""));
    }
    return out;
}

}  // namespace ibkr_test
