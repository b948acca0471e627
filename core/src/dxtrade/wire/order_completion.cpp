#include "dxtrade/wire/order_completion.hpp"

#include <nlohmann/json.hpp>

namespace tarnwick::dxtrade {

namespace {
// The key of `instruments` that sorts first byte by byte, when it is a non-empty object.
std::optional<std::string> first_instrument_key(const std::string& instruments) {
    const auto tree = nlohmann::json::parse(instruments, nullptr, false);
    if (!tree.is_object() || tree.empty()) return std::nullopt;
    return tree.items().begin().key();  // object keys are kept sorted
}
}  // namespace

void complete_order(Order& order, const std::string& envelope_account_id) {
    if (!order.account && !envelope_account_id.empty()) order.account = envelope_account_id;
    if (!order.instrument && order.instruments) {
        order.instrument = first_instrument_key(*order.instruments);
    }
    if (!order.side && order.quantity) order.side = *order.quantity < 0 ? "SELL" : "BUY";
    if (!order.tif) order.tif = order.timeInForce;
    if (!order.issueTime && order.createdTime) order.issueTime = epoch_ms_to_iso(*order.createdTime);
    if (!order.transactionTime && (order.lastFillTime || order.modifiedTime)) {
        order.transactionTime = epoch_ms_to_iso(order.lastFillTime ? *order.lastFillTime
                                                                   : *order.modifiedTime);
    }
}

}  // namespace tarnwick::dxtrade
