/*
 * Translates the order enums to their wire texts and back, and tells which prices an order type
 * carries. Reading has no table of its own: from_wire compares the text with wire_name of each
 * listed value, so both directions share one spelling.
 */
#include "order_request.hpp"

namespace tarnwick {

namespace {

// The match is exact and case-sensitive: "SELL" gives Side::sell, "sell" gives nothing. A value
// missing from the array is not recognised, so a new enumerator must be added there as well as to
// wire_name.
template <class T, std::size_t N>
std::optional<T> from_wire(const T (&values)[N], std::string_view text) {
    for (const T value : values) {
        if (wire_name(value) == text) return value;
    }
    return std::nullopt;
}

constexpr PositionEffect kPositionEffects[] = {PositionEffect::opening, PositionEffect::closing};

}  // namespace

std::string_view wire_name(Side side) { return side == Side::buy ? "BUY" : "SELL"; }

std::string_view wire_name(OrderType type) {
    switch (type) {
        case OrderType::market:
            return "MARKET";
        case OrderType::limit:
            return "LIMIT";
        case OrderType::stop_market:
            return "STOP_MARKET";
        case OrderType::stop_limit:
            return "STOP_LIMIT";
    }
    // Reached only by a value outside the enumerators above.
    return "MARKET";
}

std::string_view wire_name(TimeInForce tif) {
    switch (tif) {
        case TimeInForce::day:
            return "DAY";
        case TimeInForce::gtc:
            return "GTC";
        case TimeInForce::ioc:
            return "IOC";
    }
    return "DAY";
}

std::string_view wire_name(PositionEffect effect) {
    return effect == PositionEffect::closing ? "CLOSING" : "OPENING";
}

std::optional<Side> side_from_wire(std::string_view text) { return from_wire(kSides, text); }

std::optional<OrderType> order_type_from_wire(std::string_view text) {
    return from_wire(kOrderTypes, text);
}

std::optional<TimeInForce> tif_from_wire(std::string_view text) {
    return from_wire(kTimesInForce, text);
}

std::optional<PositionEffect> position_effect_from_wire(std::string_view text) {
    return from_wire(kPositionEffects, text);
}

Side opposite(Side side) { return side == Side::buy ? Side::sell : Side::buy; }

// A stop_limit order answers true here and in has_stop_price, a market order in neither.
bool has_limit_price(OrderType type) {
    return type == OrderType::limit || type == OrderType::stop_limit;
}

bool has_stop_price(OrderType type) {
    return type == OrderType::stop_market || type == OrderType::stop_limit;
}

}  // namespace tarnwick
