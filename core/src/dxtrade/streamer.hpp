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
    // `heartbeat`: the silence after which the stream thread sends a Heartbeat.
    explicit DxTradeStreamer(std::unique_ptr<net::WebSocket> socket,
                             std::chrono::milliseconds heartbeat = Timings{}.heartbeat)
        : socket_(std::move(socket)), heartbeat_(heartbeat) {}

    // Read timeout = the heartbeat period, a fresh channel, the stream thread; never fails.
    Result<StreamStart> start() && override;

private:
    std::unique_ptr<net::WebSocket> socket_;
    std::chrono::milliseconds heartbeat_;
};

namespace ws {

// Starts the stream thread, which owns the socket and the sender: every decoded event goes
// to the channel, a Heartbeat after each read timeout; the thread closes the socket and
// ends when the socket ends or the receiver is gone.
std::thread stream(std::unique_ptr<net::WebSocket> socket, Sender<BrokerEvent> events);

}  // namespace ws
}  // namespace tarnwick::dxtrade
