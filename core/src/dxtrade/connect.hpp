// dxtrade::connect: login, WebSocket handshake, account switch, live-account guard and
// default stock route, ending in a ready BrokerSession.
#pragma once

#include "config.hpp"
#include "error.hpp"
#include "session.hpp"

namespace tarnwick {
class CredentialStore;
}

namespace tarnwick::dxtrade {

// Credentials come from the process's credential store.
Result<BrokerSession> connect(const Config& config);
Result<BrokerSession> connect(const Config& config, CredentialStore& store);

// TARNWICK_DEBUG present with a valid value (the empty value counts); cached.
bool debug_enabled();

}  // namespace tarnwick::dxtrade
