// The four account reports, printed from the state a connection built.
#pragma once

#include <ostream>

#include "state.hpp"

namespace tarnwick::cli {

void print_status(const AppState& state, std::ostream& out);
void print_positions(const AppState& state, std::ostream& out);
void print_orders(const AppState& state, std::ostream& out);
void print_accounts(const AppState& state, std::ostream& out);

}  // namespace tarnwick::cli
