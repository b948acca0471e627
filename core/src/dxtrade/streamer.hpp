// The DXtrade live event stream: the streamer handed out with a session and the stream
// thread that turns later WebSocket traffic into broker events.
#pragma once

#include <chrono>
#include <memory>
#include <thread>

#include "broker.hpp"
#include "net/websocket.hpp"
#include "timings.hpp"

namespace tarnwick::dxtrade {

class DxTradeStreamer final : public BrokerStreamer {
public:
    // The stream thread takes timings.heartbeat, ping_after and stall_limit (see ws::stream).
    explicit DxTradeStreamer(std::unique_ptr<net::WebSocket> socket, const Timings& timings = {})
        : socket_(std::move(socket)), timings_(timings) {}

    // A fresh channel and the stream thread; never fails.
    Result<StreamStart> start() && override;

private:
    std::unique_ptr<net::WebSocket> socket_;
    Timings timings_;
};

namespace ws {

// Starts the stream thread, which owns the socket and the sender: every decoded event goes
// to the channel, and a Heartbeat after every timings.heartbeat without a data frame. After
// timings.ping_after without any frame from the platform it sends a WebSocket ping; when
// nothing at all answers within timings.stall_limit it sends LinkNotice stalled ("no answer
// from the platform within 10 s") and ends the stream. The thread closes the socket and ends
// when the socket ends (a close frame from the platform included), the platform stalls or
// the receiver is gone; the receiver then sees the channel disconnected.
std::thread stream(std::unique_ptr<net::WebSocket> socket, Sender<BrokerEvent> events,
                   const Timings& timings = {});

}  // namespace ws
}  // namespace tarnwick::dxtrade
