#include "connect.hpp"

#if __has_include("dxtrade/connect.hpp")
#include "dxtrade/connect.hpp"
#define TARNWICK_HAVE_DXTRADE 1
#endif
#if __has_include("ibkr/connect.hpp")
#include "ibkr/connect.hpp"
#define TARNWICK_HAVE_IBKR 1
#endif

namespace tarnwick::cli {

Result<BrokerSession> connect_broker(const Config& config) {
    if (config.broker.broker_type == BrokerType::ibkr) {
#ifdef TARNWICK_HAVE_IBKR
        return ibkr::connect(config);
#else
        return fail(Error::config("the Interactive Brokers connector is not part of this build"));
#endif
    }
#ifdef TARNWICK_HAVE_DXTRADE
    return dxtrade::connect(config);
#else
    return fail(Error::config("the DXtrade connector is not part of this build"));
#endif
}

}  // namespace tarnwick::cli
