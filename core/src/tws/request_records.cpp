/*
 * Builds a contract from a symbol and three fixed strings, leaving the other fields at their
 * defaults.
 */
#include "tws/request_records.hpp"

namespace tarnwick::tws {

Contract Contract::stock(std::string symbol) {
    Contract contract;
    contract.symbol = std::move(symbol);
    contract.secType = "STK";
    contract.exchange = "SMART";
    contract.currency = "USD";
    return contract;
}

}  // namespace tarnwick::tws
