/*
 * Finds one key in a request target's query by walking its "&"-separated pairs from the left; only
 * the value of the matching pair is decoded. Keys are compared as written, so an escaped key in
 * the target does not match.
 */
#include "tools/dxtrade-sim/query.hpp"

#include <cctype>
#include <string_view>

namespace dxsim {

namespace {

// A malformed escape stays as it is: a client's bad query must not end the connection.
std::string percent_decode(std::string_view text) {
    const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: "a%2Fb+c" gives "a/b c", while "5%" and "%zz" pass
        // through as they are.
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) && hex(text[i + 2])) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else if (text[i] == '+') {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::string query_value(const std::string& target, const std::string& key) {
    const auto query = target.find('?');
    if (query == std::string::npos) return {};
    std::string_view rest = std::string_view(target).substr(query + 1);
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        const auto eq = pair.find('=');
        // The first pair with the key wins, even when its value is empty.
        if (pair.substr(0, eq) == key) {
            return eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1));
        }
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return {};
}

}  // namespace dxsim
