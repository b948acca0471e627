// Turning a decoded DXtrade message into the broker events the rest of the system sees.
#pragma once

#include <vector>

#include "broker.hpp"
#include "dxtrade/messages.hpp"

namespace tarnwick::dxtrade {

// Zero, one or several events, in the order they are to be applied.
std::vector<BrokerEvent> into_broker_events(DxTradeMessage message);

}  // namespace tarnwick::dxtrade
