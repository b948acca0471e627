/*
 * Sends each request to the DXtrade or the IBKR connector. A first connect, the progress text and
 * the capability record follow a broker type, while a reconnect follows the concrete type of the
 * lost handle, since that handle carries what can be reused. No state is kept here, and the
 * connectors' results pass through unchanged.
 */
#include "connectors/connect.hpp"

#include "dxtrade/connect.hpp"
#include "dxtrade/handle.hpp"
#include "ibkr/connect.hpp"
#include "ibkr/handle.hpp"

namespace tarnwick::connectors {

Timings timings_for(const Config& config) {
    // The fields not set below keep the defaults of Timings; a ping_after_ms of 5000 becomes a
    // ping_after of five seconds.
    Timings timings;
    timings.ping_after = std::chrono::milliseconds(config.connection.ping_after_ms);
    timings.stall_limit = std::chrono::milliseconds(config.connection.stall_limit_ms);
    return timings;
}

Result<BrokerSession> connect(const Config& config) { return connect(config, timings_for(config)); }

Result<BrokerSession> connect(const Config& config, const Timings& timings) {
    switch (config.broker.broker_type) {
        case BrokerType::ibkr:
            return ibkr::connect(config, timings);
        case BrokerType::dxtrade:
            break;
    }
    return dxtrade::connect(config, timings);
}

Result<BrokerSession> reconnect(const Config& config, const Timings& timings,
                                const BrokerHandle& previous) {
    // The handle decides here, not config.broker.broker_type, because each connector's reconnect
    // needs its own concrete handle type.
    if (const auto* dxtrade = dynamic_cast<const dxtrade::DxTradeHandle*>(&previous)) {
        return dxtrade::reconnect(config, timings, *dxtrade);
    }
    if (const auto* ibkr_handle = dynamic_cast<const ibkr::IbkrHandle*>(&previous)) {
        return ibkr::reconnect(config, timings, *ibkr_handle);
    }
    // A handle of neither type offers nothing to reuse, so this becomes a first connect by the
    // configured type.
    return connect(config, timings);
}

std::string connect_wait_text(const Config& config) {
    switch (config.broker.broker_type) {
        case BrokerType::ibkr:
            return "waiting for TWS / IB Gateway at " + ibkr::gateway_address(config);
        case BrokerType::dxtrade:
            break;
    }
    return "waiting for the DXtrade login and the account data";
}

std::string_view broker_name(BrokerType type) {
    return type == BrokerType::ibkr ? "ibkr" : "dxtrade";
}

const Capabilities& capabilities(BrokerType type) {
    switch (type) {
        case BrokerType::ibkr:
            return ibkr::capabilities();
        case BrokerType::dxtrade:
            break;
    }
    return dxtrade::capabilities();
}

}  // namespace tarnwick::connectors
