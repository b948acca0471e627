// Encoding of the requests the client sends, for every server version from 100 to 200.
// Each function returns the payload (fields, each NUL-terminated) without the length prefix;
// wire::frame adds it. Texts that TWS would refuse (outside printable ASCII) fail the encode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "error.hpp"
#include "tws/request_records.hpp"

namespace tarnwick::tws::encode {

// The client's opening bytes: "API\0", then the length-prefixed "v{min}..{max}" text with no
// terminator.
std::string hello(int min_version, int max_version);

// startApi with empty optional capabilities (sent from server version 72 on).
std::string start_api(int server_version, int client_id);
std::string req_managed_accounts();
std::string req_positions();
std::string cancel_positions();
std::string req_all_open_orders();
Result<std::string> req_account_summary(int req_id, std::string_view group, std::string_view tags);
std::string cancel_account_summary(int req_id);
Result<std::string> req_pnl(int req_id, std::string_view account, std::string_view model_code);
std::string cancel_pnl(int req_id);
Result<std::string> req_matching_symbols(int req_id, std::string_view pattern);
Result<std::string> req_contract_details(int server_version, int req_id, const Contract& contract);
Result<std::string> place_order(int server_version, int order_id, const Contract& contract,
                                const Order& order);
Result<std::string> cancel_order(int server_version, int order_id,
                                 std::string_view manual_cancel_time = "");
// Market data: `generic_ticks` is the comma-separated list of extra tick families; a snapshot
// request ends with a snapshot-end message.
Result<std::string> req_mkt_data(int server_version, int req_id, const Contract& contract,
                                 std::string_view generic_ticks, bool snapshot);
std::string cancel_mkt_data(int req_id);
std::string req_market_data_type(MarketDataKind kind);
// TWS answers with its clock at once while its API thread is alive: the liveness probe.
std::string req_current_time();
// From server version 200 on, the "last N days" and "specific dates" parameters follow the
// filter, unset.
Result<std::string> req_executions(int server_version, int req_id, const ExecutionFilter& filter);
// An ExecutionFilter time: the epoch milliseconds as UTC "yyyymmdd-hh:mm:ss", rounded down to
// the second so that an execution in that second is not left out.
std::string execution_filter_time(std::int64_t epoch_ms);

}  // namespace tarnwick::tws::encode
