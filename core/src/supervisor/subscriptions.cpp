/*
 * Keeps three sets of symbols and turns each into one subscribe call when a connection is
 * replayed. The sets drop duplicates, so a symbol asked for twice is subscribed once per replay.
 * Changing them contacts no broker; only replay() does, through the handle it is given.
 */
#include "supervisor/subscriptions.hpp"

namespace tarnwick::supervisor {

namespace {

void change(std::set<std::string>& kept, const std::vector<std::string>& add,
            const std::vector<std::string>& remove) {
    // Removals come first, so a symbol named in both lists stays kept.
    for (const auto& symbol : remove) kept.erase(symbol);
    kept.insert(add.begin(), add.end());
}

// The handle takes vectors; the copy comes out in the set's sorted order.
std::vector<std::string> listed(const std::set<std::string>& symbols) {
    return {symbols.begin(), symbols.end()};
}

}  // namespace

void Subscriptions::add_quotes(const std::vector<std::string>& symbols) {
    quotes_.insert(symbols.begin(), symbols.end());
}

void Subscriptions::change_depth(const std::vector<std::string>& add,
                                 const std::vector<std::string>& remove) {
    change(depth_, add, remove);
}

void Subscriptions::change_time_and_sales(const std::vector<std::string>& add,
                                          const std::vector<std::string>& remove) {
    change(time_and_sales_, add, remove);
}

std::vector<std::string> Subscriptions::replay(const BrokerHandle& handle) const {
    std::vector<std::string> problems;
    if (!quotes_.empty()) {
        // Each kind is tried on its own, so a failure for quotes still lets depth and time and
        // sales through.
        if (auto done = handle.subscribe_quotes(listed(quotes_)); !done) {
            problems.push_back("quotes: " + done.error().display());
        }
    }
    if (!depth_.empty()) {
        if (auto done = handle.subscribe_depth(listed(depth_), {}); !done) {
            problems.push_back("depth: " + done.error().display());
        }
    }
    if (!time_and_sales_.empty()) {
        if (auto done = handle.subscribe_timeandsale(listed(time_and_sales_), {}); !done) {
            problems.push_back("time and sales: " + done.error().display());
        }
    }
    return problems;
}

}  // namespace tarnwick::supervisor
