#include "connectors/connect.hpp"

#include "dxtrade/connect.hpp"
#include "dxtrade/handle.hpp"
#include "ibkr/connect.hpp"
#include "ibkr/handle.hpp"

namespace tarnwick::connectors {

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
    if (const auto* ibkr_handle = dynamic_cast<const ibkr::IbkrHandle*>(&previous)) {
        return ibkr::reconnect(config, timings, *ibkr_handle);
    }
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
