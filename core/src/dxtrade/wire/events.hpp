// Turning a decoded DXtrade message into the broker events the rest of the system sees.
#pragma once

#include <vector>

#include "broker.hpp"
#include "dxtrade/wire/decoding.hpp"
#include "dxtrade/wire/messages.hpp"

namespace tarnwick::dxtrade {

// Zero, one or several events, in the order they are to be applied.
// An unhandled message gives none and a debug line.
std::vector<BrokerEvent> into_broker_events(DxTradeMessage message, const Decoding& decoding = {});

}  // namespace tarnwick::dxtrade
