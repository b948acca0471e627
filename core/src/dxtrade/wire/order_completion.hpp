// Filling in the fields of an ORDERS snapshot entry that the platform leaves out but other
// fields imply. A field the order already carries is never overwritten.
#pragma once

#include <string>

#include "types.hpp"

namespace tarnwick::dxtrade {

void complete_order(Order& order, const std::string& envelope_account_id);

}  // namespace tarnwick::dxtrade
