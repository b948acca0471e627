/*
 * Fills in a stock contract from its symbol and cuts a semicolon-separated hours string into its
 * non-empty pieces.
 */
#include "tws/records.hpp"

namespace tarnwick::tws {

Contract Contract::stock(std::string symbol) {
    Contract contract;
    contract.symbol = std::move(symbol);
    contract.secType = "STK";
    contract.exchange = "SMART";
    contract.currency = "USD";
    return contract;
}

std::vector<std::string> ContractDetails::tradingSessions() const {
    std::vector<std::string> sessions;
    std::size_t start = 0;
    // A start past the end stops the loop. Empty pieces are dropped, so "a;;b;" gives "a" and "b".
    while (start <= tradingHours.size()) {
        std::size_t end = tradingHours.find(';', start);
        if (end == std::string::npos) end = tradingHours.size();
        if (end > start) sessions.push_back(tradingHours.substr(start, end - start));
        start = end + 1;
    }
    return sessions;
}

}  // namespace tarnwick::tws
