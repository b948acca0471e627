// The market data a session asked for, kept in one place so that every reconnect replays it:
// quotes, depth books and time and sales by symbol.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "broker.hpp"

namespace tarnwick::supervisor {

class Subscriptions {
public:
    void add_quotes(const std::vector<std::string>& symbols);
    void change_depth(const std::vector<std::string>& add, const std::vector<std::string>& remove);
    void change_time_and_sales(const std::vector<std::string>& add,
                               const std::vector<std::string>& remove);

    // Asks the handle (of a new connection) for everything kept. Failures are given back as
    // one text per kind of subscription.
    std::vector<std::string> replay(const BrokerHandle& handle) const;

    const std::set<std::string>& quotes() const { return quotes_; }
    const std::set<std::string>& depth() const { return depth_; }
    const std::set<std::string>& time_and_sales() const { return time_and_sales_; }

private:
    std::set<std::string> quotes_;
    std::set<std::string> depth_;
    std::set<std::string> time_and_sales_;
};

}  // namespace tarnwick::supervisor
