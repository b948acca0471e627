/*
 * Picks the connector by broker type: ibkr goes to IBKR, every other type to DXtrade.
 */
#include "connect.hpp"

#include "dxtrade/connect.hpp"
#include "ibkr/connect.hpp"

namespace tarnwick::cli {

Result<BrokerSession> connect_broker(const Config& config) {
    if (config.broker.broker_type == BrokerType::ibkr) return ibkr::connect(config);
    return dxtrade::connect(config);
}

}  // namespace tarnwick::cli
