/*
 * Turns the strings typed for an order into typed values, refusing bad input with an InvalidInput
 * error. parse_order runs each given field through its checker, stops at the first failure and
 * derives the order type from the prices present. check_supported is a separate step that holds
 * the finished request against what the connection takes. parse_wait shares the number parsing but
 * has its own upper bound.
 */
#include "trading/order_input.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "support/text.hpp"
#include "support/utf8.hpp"

namespace tarnwick::trading {

namespace {

// Letter case is ignored, so "GTC" and "gtc" give the same value.
Result<TimeInForce> parse_tif(std::string_view text) {
    const std::pair<std::string_view, TimeInForce> known[] = {
        {"day", TimeInForce::day}, {"gtc", TimeInForce::gtc}, {"ioc", TimeInForce::ioc}};
    for (const auto& [name, tif] : known) {
        if (text::equals_ignoring_case(text, name)) return tif;
    }
    return fail(Error::invalid_input(
        fmt::format("time in force {} is not one of day, gtc, ioc", quote_value(text))));
}

}  // namespace

Result<void> check_identifier(std::string_view what, std::string_view text) {
    // The empty case comes first because front() and back() below need at least one character.
    if (text.empty()) return fail(Error::invalid_input(fmt::format("{} is empty", what)));
    if (!utf8::is_valid(text)) {
        return fail(
            Error::invalid_input(fmt::format("{} {} is not valid UTF-8", what, quote_value(text))));
    }
    if (text::has_control(text)) {
        return fail(Error::invalid_input(
            fmt::format("{} {} holds a control character", what, quote_value(text))));
    }
    // Only the ordinary space is looked for here, and only at the ends: "BRK B" passes, "AAPL "
    // does not.
    if (text.front() == ' ' || text.back() == ' ') {
        return fail(Error::invalid_input(
            fmt::format("{} {} starts or ends with a blank", what, quote_value(text))));
    }
    return {};
}

Result<double> parse_positive(std::string_view what, std::string_view text) {
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it can't use, so `end` must reach the end of the
    // text: "10x" is refused, not read as 10. It also accepts "inf" and "nan", and NaN would slip
    // past the `<= 0.0` test, so finiteness is checked on its own. Empty text and overflow such as
    // "1e999" show up in `ec`.
    if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value) ||
        value <= 0.0) {
        return fail(Error::invalid_input(fmt::format(
            "{} {} is not a finite number greater than zero", what, quote_value(text))));
    }
    return value;
}

namespace {

// The largest whole number below which every whole number has its own double (2^53 - 1): a
// quantity or price above it may not go out as the user typed it ("9007199254740993" reads
// as ...992), nor fit the platform's integer quantity.
constexpr double kLargestExact = 9007199254740991.0;

Result<double> parse_order_number(std::string_view what, std::string_view text) {
    auto value = parse_positive(what, text);
    // The limit itself passes. "9007199254740993" has already been rounded to 9007199254740992 by
    // now, which is still above the limit, so it is refused. A parse error skips this test and is
    // returned below unchanged.
    if (value && *value > kLargestExact) {
        return fail(Error::invalid_input(
            fmt::format("{} {} is larger than {:.0f}, the largest an order carries exactly", what,
                        quote_value(text), kLargestExact)));
    }
    return value;
}

}  // namespace

Result<OrderRequest> parse_order(const OrderInput& input) {
    OrderRequest ticket;
    ticket.side = input.side;
    if (auto checked = check_identifier("symbol", input.symbol); !checked) {
        return fail(std::move(checked.error()));
    }
    ticket.symbol = input.symbol;
    auto quantity = parse_order_number("quantity", input.quantity);
    if (!quantity) return fail(std::move(quantity.error()));
    ticket.quantity = *quantity;
    if (input.limit) {
        auto limit = parse_order_number("limit price", *input.limit);
        if (!limit) return fail(std::move(limit.error()));
        ticket.limit_price = *limit;
    }
    if (input.stop) {
        auto stop = parse_order_number("stop price", *input.stop);
        if (!stop) return fail(std::move(stop.error()));
        ticket.stop_price = *stop;
    }
    // Without a typed time in force the request keeps its own default.
    if (input.tif) {
        auto tif = parse_tif(*input.tif);
        if (!tif) return fail(std::move(tif.error()));
        ticket.tif = *tif;
    }
    // The type is never typed, only inferred: no price gives market, a limit alone gives limit, a
    // stop alone gives stop_market, and both give stop_limit.
    if (ticket.stop_price) {
        ticket.type = ticket.limit_price ? OrderType::stop_limit : OrderType::stop_market;
    } else {
        ticket.type = ticket.limit_price ? OrderType::limit : OrderType::market;
    }
    return ticket;
}

namespace {

// How the command line asks for each order type.
std::string_view how_to_ask(OrderType type) {
    // No default case, so a compiler can warn when a new order type is left out. The return after
    // the switch covers values outside the enumerators.
    switch (type) {
        case OrderType::market:
            return "a market order";
        case OrderType::limit:
            return "--limit";
        case OrderType::stop_market:
            return "--stop";
        case OrderType::stop_limit:
            return "--stop with --limit";
    }
    return "";
}

std::string_view type_phrase(OrderType type) {
    switch (type) {
        case OrderType::market:
            return "market";
        case OrderType::limit:
            return "limit";
        case OrderType::stop_market:
            return "stop market";
        case OrderType::stop_limit:
            return "stop limit";
    }
    return "";
}

// "a market order or --limit"
std::string alternatives(const Capabilities& capabilities) {
    std::string text;
    const std::size_t count = capabilities.order_types.size();
    for (std::size_t i = 0; i < count; ++i) {
        // The last item is joined with " or ", earlier ones with a comma: three types read "a
        // market order, --limit or --stop", and a single type gets no separator. The order is that
        // of `order_types`.
        if (i > 0) text += i + 1 == count ? " or " : ", ";
        text += how_to_ask(capabilities.order_types[i]);
    }
    return text;
}

}  // namespace

// The type is tested before the time in force, so a request failing both reports the type. Only
// that message lists alternatives.
Result<void> check_supported(const OrderRequest& request, const Capabilities& capabilities) {
    if (!capabilities.takes(request.type)) {
        return fail(Error::invalid_input(fmt::format("{} orders are not supported with {}: use {}",
                                                     type_phrase(request.type), capabilities.label,
                                                     alternatives(capabilities))));
    }
    if (!capabilities.takes(request.tif)) {
        return fail(Error::invalid_input(fmt::format("time in force {} is not supported with {}",
                                                     wire_name(request.tif), capabilities.label)));
    }
    return {};
}

Result<double> parse_wait(const std::optional<std::string>& text, double default_seconds) {
    constexpr double kDay = 86400.0;
    // The default is returned as it is, without the range checks a typed wait goes through.
    if (!text) return default_seconds;
    auto seconds = parse_positive("wait", *text);
    if (!seconds) return seconds;
    // Exactly a day is accepted: "86400" passes and "86401" is refused. Zero and negative waits
    // have already failed in parse_positive.
    if (*seconds > kDay) {
        return fail(Error::invalid_input(
            fmt::format("wait {} is longer than a day ({} s)", quote_value(*text), kDay)));
    }
    return seconds;
}

}  // namespace tarnwick::trading
