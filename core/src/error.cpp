/*
 * Builds the error for a refused HTTP answer and renders any error as one line of text, with a
 * prefix chosen by its kind.
 */
#include "error.hpp"

#include <fmt/format.h>

#include "support/debug.hpp"

namespace tarnwick {

Error Error::http_status(long status, const std::string& url, const std::string& body) {
    Error e = http(fmt::format("HTTP {} from {}: {}", status, url, body));
    // The plain http() factory leaves the status empty and delivery at not_sent; an answer proves
    // the request went out, so both are set here.
    e.status_ = status;
    e.delivery_ = Delivery::maybe_sent;
    return e;
}

std::string Error::display() const {
    switch (kind_) {
        case Kind::Config: return "config error: " + text_;
        case Kind::Login: return "login failed: " + text_;
        case Kind::Http: return "HTTP error: " + text_;
        case Kind::WebSocket: return "WebSocket error: " + text_;
        case Kind::Json: return "JSON error: " + text_;
        case Kind::Io: return "IO error: " + text_;
        case Kind::LiveAccountGuard:
            return fmt::format(
                "live account guard: account {} is not a paper account (paperMoney={}). "
                "Set allow_live = true to trade on live accounts.",
                text_, debug::render(paper_money_));
        case Kind::InvalidInput: return "invalid input: " + text_;
    }
    // Reached only if kind_ holds no listed enumerator; the bare text is returned then.
    return text_;
}

}  // namespace tarnwick
