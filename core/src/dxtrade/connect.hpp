// dxtrade::connect: login, WebSocket handshake, account switch, live-account guard and
// default stock route, ending in a ready BrokerSession.
#pragma once

#include "config/config.hpp"
#include "error.hpp"
#include "session.hpp"
#include "timings.hpp"

namespace tarnwick {
class CredentialStore;
}

namespace tarnwick::dxtrade {

// Credentials come from the process's credential store. Every wait and limit of the
// sequence and of its HTTP and WebSocket clients comes from `timings`.
Result<BrokerSession> connect(const Config& config, const Timings& timings = Timings{});
Result<BrokerSession> connect(const Config& config, CredentialStore& store,
                              const Timings& timings = Timings{});

}  // namespace tarnwick::dxtrade
