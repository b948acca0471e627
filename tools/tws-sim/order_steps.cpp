/*
 * Builds the JSON steps for order traffic as templates in which a "$name" string stands for a
 * field of the placed order. echoed_order and status_step make the templates that most of the
 * other functions combine. The default replies and unconfirmed_cancel_steps are handed out with
 * their placeholders still in place, so their user has to pass them through substitute with the
 * request's fields. working_order, working_status and other_order_steps call substitute themselves
 * and return finished steps.
 */
#include "tools/tws-sim/order_steps.hpp"

namespace tws_sim {

using nlohmann::json;
using nlohmann::ordered_json;

// Works recursively on a copy, so a shared template can be filled again for the next request. Only
// a whole string is a placeholder: "$symbol" is replaced, "for $symbol" is not. An unknown name
// stays as literal text, and an inserted value is not expanded again even if it begins with "$".
json substitute(const json& step, const ordered_json& fields) {
    if (step.is_string()) {
        auto text = step.get<std::string>();
        if (text.size() > 1 && text[0] == '$') {
            auto it = fields.find(text.substr(1));
            // The result is always a string, so "$orderId" becomes "7" and not the number 7. A
            // field that is not a string makes get throw; decode_request stores its named fields
            // as strings.
            if (it != fields.end()) return it->get<std::string>();
        }
        return step;
    }
    if (step.is_array() || step.is_object()) {
        json out = step;
        // Iterating an object visits its values, so keys are never substituted.
        for (auto it = out.begin(); it != out.end(); ++it) *it = substitute(*it, fields);
        return out;
    }
    return step;
}

namespace {

// The placed order's own terms, as an open order of the given id and status.
json echoed_order(const json& order_id, const char* status) {
    // order_id is JSON so that it can be either the "$orderId" placeholder or the fixed number of
    // another order.
    return json{{"type", "open_order"},      {"orderId", order_id},
                {"symbol", "$symbol"},       {"secType", "$secType"},
                {"exchange", "$exchange"},   {"currency", "$currency"},
                {"action", "$action"},       {"totalQuantity", "$totalQuantity"},
                {"orderType", "$orderType"}, {"lmtPrice", "$lmtPrice"},
                {"auxPrice", "$auxPrice"},   {"tif", "$tif"},
                {"account", "$account"},     {"orderRef", "$orderRef"},
                {"status", status}};
}

json status_step(const json& order_id, const char* status, const json& filled,
                 const json& remaining) {
    return json{{"type", "order_status"},
                {"orderId", order_id},
                {"status", status},
                {"filled", filled},
                {"remaining", remaining}};
}

// Order `id` in the placed order's symbol and account, opened, refused and made inactive,
// as TWS reports an order it rejects.
json rejected_other_order(int id) {
    json opened = echoed_order(id, "PreSubmitted");
    // Without this the placeholder would give the other order the placed order's own orderRef.
    opened["orderRef"] = "";
    return json::array(
        {opened,
         {{"type", "error"},
          {"id", id},
          {"errorCode", 201},
          {"errorString", "Order rejected - reason:The order of another client was refused."}},
         status_step(id, "Inactive", "0", "$totalQuantity")});
}

// Order `id` with the placed order's terms, opened and filled at once.
json filled_other_order(int id, const std::string& action) {
    // One price serves both the status and the execution, so the average agrees with the single
    // fill.
    constexpr double kFillPrice = 100.0;
    json opened = echoed_order(id, "Submitted");
    opened["orderRef"] = "";
    json filled = status_step(id, "Filled", "$totalQuantity", "0");
    filled["avgFillPrice"] = kFillPrice;
    const std::string exec_id = "other." + std::to_string(id);
    // The side is worked out here because substitution can copy a field but not map BUY to BOT.
    // Anything other than "BUY", an empty action included, gives SLD.
    return json::array({opened,
                        filled,
                        {{"type", "exec_details"},
                         {"orderId", id},
                         {"symbol", "$symbol"},
                         {"execId", exec_id},
                         {"acctNumber", "$account"},
                         {"side", action == "BUY" ? "BOT" : "SLD"},
                         {"shares", "$totalQuantity"},
                         {"price", kFillPrice}},
                        {{"type", "fill_position"},
                         {"account", "$account"},
                         {"symbol", "$symbol"},
                         {"action", "$action"},
                         {"quantity", "$totalQuantity"}}});
}

}  // namespace

const json& default_place_order_replies() {
    // Built once, on the first call, and shared by reference afterwards.
    static const json steps =
        json::array({echoed_order("$orderId", "PreSubmitted"),
                     status_step("$orderId", "PreSubmitted", "0", "$totalQuantity")});
    return steps;
}

const json& default_cancel_replies() {
    static const json steps = json::parse(R"([
        {"type": "order_status", "orderId": "$orderId", "status": "Cancelled"},
        {"type": "error", "id": "$orderId", "errorCode": 202,
         "errorString": "Order Canceled - reason:"}
    ])");
    return steps;
}

json working_order(const ordered_json& request) {
    return substitute(echoed_order("$orderId", "Submitted"), request);
}

// A request with totalQuantity "100" yields filled "0" and remaining "100".
json working_status(const ordered_json& request) {
    return substitute(status_step("$orderId", "Submitted", "0", "$totalQuantity"), request);
}

json other_order_steps(const Faults& faults, const ordered_json& request) {
    // Starting from an array makes the result an empty list, not null, when neither fault is set.
    // With both set, the rejection steps come before the fill steps.
    json steps = json::array();
    if (faults.reject_other_order) {
        for (auto& step : rejected_other_order(*faults.reject_other_order)) steps.push_back(step);
    }
    if (faults.fill_other_order) {
        const std::string action = request.value("action", std::string());
        for (auto& step : filled_other_order(*faults.fill_other_order, action)) {
            steps.push_back(step);
        }
    }
    return substitute(steps, request);
}

json unconfirmed_cancel_steps() {
    return json::parse(R"([{"type": "order_status", "orderId": "$orderId",
                            "status": "PendingCancel"}])");
}

}  // namespace tws_sim
