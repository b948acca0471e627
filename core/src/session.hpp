// What a connector's connect returns: the state built while connecting, the shared handle
// and the streamer.
#pragma once

#include <memory>

#include "broker.hpp"
#include "state.hpp"

namespace tarnwick {

struct BrokerSession {
    AppState state;
    std::shared_ptr<BrokerHandle> handle;
    std::unique_ptr<BrokerStreamer> streamer;
};

}  // namespace tarnwick
