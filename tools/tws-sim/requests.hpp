// Decoding of the requests a TWS API client sends, written from the wire reference: each request
// becomes a JSON record naming every field, with a verdict on whether the field list matched the
// layout expected at the negotiated server version.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tws_sim {

// {"request": "place_order", "msg_id": 3, "field_count": N, "well_formed": true,
//  "fields": {"orderId": "7", ...}} plus "problem" when the layout did not match.
nlohmann::ordered_json decode_request(const std::vector<std::string>& fields, int sv);

// The request name for a message id ("req_positions" for 61), "unknown" otherwise.
std::string_view request_name(int msg_id);

}  // namespace tws_sim
