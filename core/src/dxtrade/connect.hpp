// dxtrade::connect: login, WebSocket handshake, account switch, live-account guard and
// default stock route, ending in a ready BrokerSession; dxtrade::reconnect, the same on the
// session of an earlier connection while the platform accepts it.
#pragma once

#include "config/config.hpp"
#include "error.hpp"
#include "session.hpp"
#include "timings.hpp"

namespace tarnwick {
class CredentialStore;
}

namespace tarnwick::dxtrade {

class DxTradeHandle;

// Credentials come from the process's credential store. Every wait and limit of the
// sequence and of its HTTP and WebSocket clients comes from `timings`.
Result<BrokerSession> connect(const Config& config, const Timings& timings = Timings{});
Result<BrokerSession> connect(const Config& config, CredentialStore& store,
                              const Timings& timings = Timings{});

// Connects again after the connection of `previous` was lost: the same sequence, without the
// login, on the session (cookies, CSRF token) of `previous`. When the platform refuses that
// session (the WebSocket upgrade or the account switch answered 401 or 403, or with the
// login page) it logs in again and connects as connect does; a base URL other than the
// previous one always logs in again. Errors: as connect's; the credentials refused, missing
// or unreadable are permanent(), a failure on the network is not.
Result<BrokerSession> reconnect(const Config& config, const Timings& timings,
                                const DxTradeHandle& previous);
Result<BrokerSession> reconnect(const Config& config, CredentialStore& store,
                                const Timings& timings, const DxTradeHandle& previous);

}  // namespace tarnwick::dxtrade
