// Field-by-field readers of the larger incoming messages, shared by decode.cpp. Each reads
// the fields after the message id; failures stick in the reader.
#pragma once

#include "tws/records.hpp"
#include "tws/wire.hpp"

namespace tarnwick::tws::detail {

void read_open_order(wire::FieldReader& in, int server_version, OpenOrder& out);
void read_contract_data(wire::FieldReader& in, int server_version, ContractData& out);
void read_exec_details(wire::FieldReader& in, int server_version, ExecDetails& out);
void read_symbol_samples(wire::FieldReader& in, int server_version, SymbolSamples& out);

}  // namespace tarnwick::tws::detail
