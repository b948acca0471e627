#include "dxtrade/streamer.hpp"

#include "dxtrade/events.hpp"
#include "dxtrade/frames.hpp"
#include "dxtrade/ws.hpp"

namespace tarnwick::dxtrade {

namespace {

// The body of the stream thread.
void run_stream(net::WebSocket& socket, const Sender<BrokerEvent>& events) {
    for (;;) {
        auto message = socket.read();
        if (!message) {
            if (message.error().timed_out()) {
                if (!events.send(event::Heartbeat{})) break;
                continue;
            }
            break;
        }
        if (message->kind == net::WsFrameKind::Close) break;
        if (message->kind != net::WsFrameKind::Text) continue;
        for (auto& decoded : parse_atmosphere_frame(message->data).messages) {
            for (auto& event : into_broker_events(std::move(decoded))) {
                if (!events.send(std::move(event))) {
                    (void)socket.close();
                    return;
                }
            }
        }
    }
    (void)socket.close();
}

}  // namespace

Result<StreamStart> DxTradeStreamer::start() && {
    ws::set_read_timeout(*socket_, ws::kStreamReadTimeout);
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
