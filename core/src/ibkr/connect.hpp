// Connecting to TWS / IB Gateway: the TWS API connection, the managed accounts, the account
// choice, the live-account guard and the snapshots that make the initial state.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "error.hpp"
#include "session.hpp"
#include "timings.hpp"

namespace tarnwick::ibkr {

// Added to the configured client id on every connect of this process (then incremented),
// so that a second connect does not collide with the first one's client id. A reconnect
// takes no offset.
extern std::atomic<std::int32_t> CLIENT_ID_OFFSET;

inline constexpr std::string_view kDefaultGatewayAddress = "127.0.0.1:4002";
inline constexpr std::int32_t kDefaultClientId = 2001;

// The address connect dials: broker.gateway_address, else 127.0.0.1:4002.
std::string gateway_address(const Config& config);
// The client id before the per-process offset is added: broker.client_id, else 2001.
std::int32_t base_client_id(const Config& config);

class IbkrHandle;

// `timings` bounds every wait of the connect and of the session's handle and streams; the
// connection probes a silent TWS after Timings::ping_after and gives it up after
// Timings::stall_limit more.
Result<BrokerSession> connect(const Config& config, const Timings& timings = Timings{});

// Connects again after `previous` was lost: with exactly its client id (no offset), its order
// ids carried over (new ids lie above every id it used or saw) and its current account. TWS
// refusing the client id as in use (it may not have noticed the old connection is gone) is a
// retryable error saying so; the live-account guard is permanent; any other failure is
// retryable like connect's.
Result<BrokerSession> reconnect(const Config& config, const Timings& timings,
                                const IbkrHandle& previous);

// What to add to a connection error to point the user at the likely cause (may be empty):
// chosen by the error's cause (refused: nothing listens; peer closed: TWS rejected the client).
std::string_view connection_failure_hint(const Error& error);

}  // namespace tarnwick::ibkr
