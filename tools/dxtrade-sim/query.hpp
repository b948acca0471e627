// Reading a value from the query string of a request target.
#pragma once

#include <string>

namespace dxsim {

// The percent-decoded value of `key` in the target's query ("+" reads as a blank); empty
// when absent.
std::string query_value(const std::string& target, const std::string& key);

}  // namespace dxsim
