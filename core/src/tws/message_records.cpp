/*
 * Splits a contract's trading hours text into its separate sessions, kept in order.
 */
#include "tws/message_records.hpp"

namespace tarnwick::tws {

std::vector<std::string> ContractDetails::tradingSessions() const {
    std::vector<std::string> sessions;
    std::size_t start = 0;
    while (start <= tradingHours.size()) {
        std::size_t end = tradingHours.find(';', start);
        // The last session needs no semicolon; start then passes the size, ending the loop.
        if (end == std::string::npos) end = tradingHours.size();
        if (end > start) sessions.push_back(tradingHours.substr(start, end - start));
        start = end + 1;
    }
    return sessions;
}

}  // namespace tarnwick::tws
