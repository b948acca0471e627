// Field-by-field readers of the larger incoming messages, shared by decode.cpp. Each reads
// the fields after the message id; failures stick in the reader.
#pragma once

#include "tws/message_records.hpp"
#include "tws/wire.hpp"

namespace tarnwick::tws::detail {

// Which fields of the contract block a message carries at its version.
struct ContractFields {
    bool con_id = true;
    bool multiplier = true;
    bool trading_class = true;
};

// The contract block of positions, open orders and executions: conId, symbol, security type,
// last trade date or month, strike, right, multiplier, exchange, currency, local symbol,
// trading class (conId, multiplier and trading class only where `fields` says so).
void read_contract_block(wire::FieldReader& in, ContractFields fields, Contract& c);

void read_open_order(wire::FieldReader& in, int server_version, OpenOrder& out);
void read_contract_data(wire::FieldReader& in, int server_version, ContractData& out);
void read_exec_details(wire::FieldReader& in, int server_version, ExecDetails& out);
void read_symbol_samples(wire::FieldReader& in, int server_version, SymbolSamples& out);

}  // namespace tarnwick::tws::detail
