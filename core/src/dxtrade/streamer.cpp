#include "dxtrade/streamer.hpp"

#include "dxtrade/wire/events.hpp"
#include "dxtrade/wire/frames.hpp"
#include "dxtrade/ws.hpp"

namespace tarnwick::dxtrade {

namespace {

// The body of the stream thread: forwards until the socket ends or a send fails (the
// receiver is gone), then closes the socket.
void run_stream(net::WebSocket& socket, const Sender<BrokerEvent>& events) {
    ws::read_loop(
        socket, std::nullopt,
        [&](std::string_view text) {
            for (auto& decoded : parse_atmosphere_frame(text).messages) {
                for (auto& event : into_broker_events(std::move(decoded))) {
                    if (!events.send(std::move(event))) return false;
                }
            }
            return true;
        },
        [&] { return events.send(event::Heartbeat{}); });
    (void)socket.close();
}

}  // namespace

Result<StreamStart> DxTradeStreamer::start() && {
    ws::set_read_timeout(*socket_, heartbeat_);
    auto [sender, receiver] = make_channel<BrokerEvent>();
    std::thread thread = ws::stream(std::move(socket_), std::move(sender));
    const std::thread::id id = thread.get_id();
    // Never joined: the thread ends with its socket or with the process.
    thread.detach();
    return StreamStart{std::move(receiver), id};
}

namespace ws {

std::thread stream(std::unique_ptr<net::WebSocket> socket, Sender<BrokerEvent> events) {
    // The thread's callable owns the socket and the only sender; both go when it ends, and
    // the receiver then sees the channel disconnected.
    return std::thread(
        [socket = std::move(socket), events = std::move(events)] { run_stream(*socket, events); });
}

}  // namespace ws
}  // namespace tarnwick::dxtrade
