#include "dxtrade/streamer.hpp"

#include <fmt/format.h>

#include "dxtrade/stream_liveness.hpp"
#include "dxtrade/wire/events.hpp"
#include "dxtrade/wire/frames.hpp"
#include "dxtrade/ws.hpp"
#include "support/text.hpp"

namespace tarnwick::dxtrade {

namespace {

using Clock = std::chrono::steady_clock;

bool is_data(net::WsFrameKind kind) {
    return kind == net::WsFrameKind::Text || kind == net::WsFrameKind::Binary;
}

// The stream thread's state between reads: the socket, where events go, and the liveness
// clock that sets how long the next read may wait.
class StreamRun {
public:
    StreamRun(net::WebSocket& socket, const Sender<BrokerEvent>& events, const Timings& timings)
        : socket_(socket),
          events_(events),
          stall_limit_(timings.stall_limit),
          liveness_(timings, Clock::now()) {}

    // Forwards until the socket ends, the platform stalls or a send fails (the receiver is
    // gone), then closes the socket.
    void run() {
        wait_for_next_due();
        ws::read_loop(
            socket_, std::nullopt, [this](std::string_view text) { return forward(text); },
            [this] { return act_on_silence(); },
            [this](net::WsFrameKind kind) {
                liveness_.received(Clock::now(), is_data(kind));
                // Pings from the platform may come faster than the heartbeat period.
                return act_on_silence();
            });
        (void)socket_.close();
    }

private:
    bool forward(std::string_view text) {
        for (auto& decoded : parse_atmosphere_frame(text).messages) {
            for (auto& event : into_broker_events(std::move(decoded))) {
                if (!events_.send(std::move(event))) return false;
            }
        }
        return true;
    }

    // Does what the silence made due and sets the next read's wait; false when the stream
    // is to end.
    bool act_on_silence() {
        const auto now = Clock::now();
        for (;;) {
            switch (liveness_.due(now)) {
                case StreamLiveness::Due::nothing:
                    wait_for_next_due();
                    return true;
                case StreamLiveness::Due::heartbeat:
                    if (!events_.send(event::Heartbeat{})) return false;
                    liveness_.heartbeat_sent(now);
                    break;
                case StreamLiveness::Due::ping:
                    if (auto pinged = socket_.ping(stall_limit_); !pinged) {
                        return pinged.error().timed_out() && report_stall();
                    }
                    liveness_.ping_sent(now);
                    break;
                case StreamLiveness::Due::stalled:
                    return report_stall();
            }
        }
    }

    // Tells the consumer why the stream ends; always false, the stream ends.
    bool report_stall() {
        event::LinkNotice notice;
        notice.kind = event::LinkNotice::Kind::stalled;
        notice.text =
            fmt::format("no answer from the platform within {}", shown_duration(stall_limit_));
        (void)events_.send(std::move(notice));
        return false;
    }

    void wait_for_next_due() {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(liveness_.next_due() - Clock::now());
        socket_.set_read_timeout(std::max(left, std::chrono::milliseconds(1)));
    }

    net::WebSocket& socket_;
    const Sender<BrokerEvent>& events_;
    const std::chrono::milliseconds stall_limit_;
    StreamLiveness liveness_;
};

}  // namespace

Result<StreamStart> DxTradeStreamer::start() && {
    auto [sender, receiver] = make_channel<BrokerEvent>();
    std::thread thread = ws::stream(std::move(socket_), std::move(sender), timings_);
    const std::thread::id id = thread.get_id();
    // Never joined: the thread ends with its socket or with the process.
    thread.detach();
    return StreamStart{std::move(receiver), id};
}

namespace ws {

std::thread stream(std::unique_ptr<net::WebSocket> socket, Sender<BrokerEvent> events,
                   const Timings& timings) {
    // The thread's callable owns the socket and the only sender; both go when it ends, and
    // the receiver then sees the channel disconnected.
    return std::thread([socket = std::move(socket), events = std::move(events), timings] {
        StreamRun(*socket, events, timings).run();
    });
}

}  // namespace ws
}  // namespace tarnwick::dxtrade
