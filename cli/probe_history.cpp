/*
 * Replays today's order history over a connected session and prints the orders that come back. The
 * request only names a range in epoch milliseconds; the orders arrive separately as events on the
 * streamer's channel, so the stream is started and its backlog emptied before the request goes
 * out. Orders received go to standard output as JSON, while progress, errors and other events go
 * to standard error.
 */
#include "cli/probe_history.hpp"

#include <date/tz.h>
#include <fmt/format.h>

#include <ctime>
#include <iostream>

namespace tarnwick::cli {

namespace {

using namespace std::chrono;

constexpr auto kListenTime = seconds(10);

// Sub-second digits the way the history line shows them: none for a whole second,
// otherwise 3, 6 or 9 digits, as few as the value needs.
std::string fraction(std::int64_t nanos) {
    // The coarsest unit is tested first, since a whole number of milliseconds is also a whole
    // number of microseconds: 120'000'000 gives .120, 250'000 gives .000250 and 1'500 gives
    // .000001500.
    if (nanos == 0) return {};
    if (nanos % 1'000'000 == 0) return fmt::format(".{:03}", nanos / 1'000'000);
    if (nanos % 1'000 == 0) return fmt::format(".{:06}", nanos / 1'000);
    return fmt::format(".{:09}", nanos);
}

// Local wall-clock time of `now` with its numeric UTC offset, from the C library so that
// TZ is honoured.
std::string local_time_text(system_clock::time_point now) {
    const auto since_epoch = now.time_since_epoch();
    // floor rounds towards the past, so the remainder is never negative, even for a time before
    // 1970, and fraction needs no sign.
    const auto whole = floor<seconds>(since_epoch);
    const std::time_t t = whole.count();
    std::tm local{};
    localtime_r(&t, &local);
    const long offset = local.tm_gmtoff;
    // The sign is printed separately, so the divisions work on the absolute offset: -12600 seconds
    // gives 12600 / 3600 = 3 and 12600 / 60 % 60 = 30, shown as -03:30.
    const long offset_abs = offset < 0 ? -offset : offset;
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}{} {}{:02}:{:02}", local.tm_year + 1900,
                       local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                       fraction(duration_cast<nanoseconds>(since_epoch - whole).count()),
                       offset < 0 ? '-' : '+', offset_abs / 3600, offset_abs / 60 % 60);
}

std::int64_t epoch_ms(system_clock::time_point t) {
    return duration_cast<milliseconds>(t.time_since_epoch()).count();
}

int event_number(const BrokerEvent& event) { return static_cast<int>(event.index()); }

}  // namespace

std::optional<HistoryRange> todays_history_range(system_clock::time_point now) {
    try {
        const date::time_zone* new_york = date::locate_zone("America/New_York");
        // "Today" is the New York calendar date: a machine east of New York would otherwise
        // ask for a range that starts in the future after its own midnight.
        const auto today = floor<date::days>(new_york->to_local(now));
        // A clock change can make a local time occur twice or not at all. to_sys would throw for
        // such a midnight, so the case is turned into an empty result first.
        const date::local_info info = new_york->get_info(today);
        if (info.result != date::local_info::unique) return std::nullopt;
        const auto midnight = new_york->to_sys(today);
        const auto zoned = date::make_zoned(new_york, floor<seconds>(midnight));
        return HistoryRange{epoch_ms(midnight), epoch_ms(now),
                            date::format("%Y-%m-%d %H:%M:%S %Z", zoned), local_time_text(now)};
    } catch (const std::exception&) {
        // locate_zone throws when the time zone database cannot be loaded or lacks the zone; the
        // caller sees the same empty result.
        return std::nullopt;
    }
}

int run_probe_history(BrokerSession& session) {
    std::cerr << "Orders from WS handshake: " << session.state.orders.size() << "\n";
    for (const Order& order : session.state.orders) {
        std::cerr << "  [handshake] " << order.instrument.value_or("?") << ' '
                  << order.status.value_or("?") << " chain=" << order.orderChainId.value_or("?")
                  << "\n";
    }

    // start() needs an rvalue and consumes the streamer, so a session can be probed only once.
    auto started = std::move(*session.streamer).start();
    if (!started) {
        std::cerr << "Failed to start WS stream: " << started.error().display() << "\n";
        return 1;
    }
    Receiver<BrokerEvent>& events = started->events;

    // What is already queued predates the request: report it, then drop it.
    Receiver<BrokerEvent>::Batch queued;
    if (events.try_recv_all(queued)) {
        for (const BrokerEvent& event : queued) {
            // Orders found here are reported but not added to the total below, which counts only
            // what follows the request.
            if (const auto* orders = std::get_if<event::Orders>(&event)) {
                std::cerr << "[pre-POST ws] got " << orders->orders.size() << " orders\n";
            }
        }
    }

    const auto range = todays_history_range(system_clock::now());
    if (!range) {
        std::cerr << "failed to compute midnight ET\n";
        return 1;
    }
    std::cerr << fmt::format("POST /api/orders/historyToOrders from={} to={} ({} -> {})\n",
                             range->from_ms, range->to_ms, range->from_text, range->to_text);

    if (auto requested = session.handle->request_order_history(range->from_ms, range->to_ms);
        !requested) {
        std::cerr << "POST failed: " << requested.error().display() << "\n";
        return 1;
    }
    std::cerr << "POST sent, listening for WS response..." << std::endl;

    std::size_t total = 0;
    // Every branch returns Continue, so no event ends the wait early; heartbeats pass without a
    // message.
    const auto print = [&total](BrokerEvent&& event) {
        if (std::holds_alternative<event::Heartbeat>(event)) return Flow::Continue;
        if (auto* orders = std::get_if<event::Orders>(&event)) {
            total += orders->orders.size();
            std::cout << "=== ORDERS event: account=" << orders->account_id
                      << " count=" << orders->orders.size() << " ===\n";
            for (const Order& order : orders->orders) {
                std::cout << order_to_pretty_json(order) << "\n";
            }
            std::cout.flush();
            return Flow::Continue;
        }
        std::cerr << "[ws] other event: Discriminant(" << event_number(event) << ")\n";
        return Flow::Continue;
    };
    // The deadline is worked out once on the steady clock, so a change of the wall clock does not
    // move it.
    if (events.receive_until(steady_clock::now() + kListenTime, print) ==
        ReceiveEnd::Disconnected) {
        std::cerr << "[ws] disconnected\n";
    }

    if (total > 0) {
        std::cout << "Total orders received: " << total << "\n";
    } else {
        std::cout << "No ORDERS events received within 10s after POST.\n";
    }
    // A silent or disconnected stream still counts as a completed probe; status 1 is for a failed
    // start, range or request.
    return 0;
}

}  // namespace tarnwick::cli
