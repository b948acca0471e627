// The one place that knows which connectors exist: connecting the one a configuration names,
// and what each can do before it is connected.
#pragma once

#include <string>

#include "capabilities.hpp"
#include "config/config.hpp"
#include "error.hpp"
#include "session.hpp"
#include "timings.hpp"

namespace tarnwick::connectors {

// The product's timings with the configuration's liveness settings ([connection]).
Timings timings_for(const Config& config);

// dxtrade::connect or ibkr::connect, by the configured broker type.
Result<BrokerSession> connect(const Config& config, const Timings& timings);
// ... with the configuration's own timings.
Result<BrokerSession> connect(const Config& config);

// Connects again after the connection `previous` was lost, reusing what it still may: DXtrade
// the session cookies while the platform accepts them (a fresh login when it does not), IBKR
// the same client id. Errors that retrying cannot mend are permanent() (see Error).
Result<BrokerSession> reconnect(const Config& config, const Timings& timings,
                                const BrokerHandle& previous);

// What the connect of this configuration waits for, for a progress line ("waiting for TWS /
// IB Gateway at 127.0.0.1:4002").
std::string connect_wait_text(const Config& config);

// The name a connection of this broker type gives itself ("dxtrade", "ibkr").
std::string_view broker_name(BrokerType type);

// What a connection of this broker type can do: the record its handle will return.
const Capabilities& capabilities(BrokerType type);

}  // namespace tarnwick::connectors
