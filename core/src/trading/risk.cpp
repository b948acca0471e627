#include "trading/risk.hpp"

#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include "support/debug.hpp"
#include "support/text.hpp"
#include "trading/verdict.hpp"

namespace tarnwick::trading {

namespace {

using Refusal = std::optional<RiskRefusal>;

constexpr std::int64_t kMinuteMs = 60'000;

std::string number(double value) { return debug::display_f64(value); }

// "long 2", "short 8", "flat".
std::string position_text(double quantity) {
    if (quantity == 0.0) return "flat";
    return fmt::format("{} {}", quantity > 0 ? "long" : "short", number(std::fabs(quantity)));
}

// "BUY 10 AAPL at market", "SELL 5 MSFT stop 390 limit 389.5".
std::string order_text(const OrderRequest& order) {
    std::string text =
        fmt::format("{} {} {}", wire_name(order.side), number(order.quantity), order.symbol);
    if (order.stop_price) text += " stop " + number(*order.stop_price);
    if (order.limit_price) text += " limit " + number(*order.limit_price);
    if (!order.stop_price && !order.limit_price) text += " at market";
    return text;
}

RiskRefusal refused(RiskRule rule, const std::string& what) {
    return {rule, fmt::format("refused by the risk limits: {} (set [risk] {} to change it)", what,
                              rule_name(rule))};
}

// What the order does to the position it trades in.
struct Exposure {
    double held = 0.0;   // the net position now, negative when short
    double after = 0.0;  // the net position once the order is filled
    // The opposite side of the position and no more than its size: it can only lower it.
    bool reduces_only = false;
    bool reverses = false;
};

Exposure exposure_of(const OrderRequest& order, const AppState& state) {
    Exposure exposure;
    for (const Position& position : state.positions) {
        if (position.symbol == order.symbol) exposure.held += position.quantity.value_or(0.0);
    }
    const double held = exposure.held;
    exposure.after = held + (order.side == Side::buy ? order.quantity : -order.quantity);
    // Sums of fractional quantities carry binary noise: a sell of 0.8 against 0.7 + 0.1 held
    // (0.7999999999999999) is a close, not a reversal.
    const double noise = std::fabs(held) * 1e-9;
    if (std::fabs(exposure.after) <= noise) exposure.after = 0.0;
    const bool against = held != 0.0 && (held > 0) != (order.side == Side::buy);
    exposure.reduces_only = against && order.quantity <= std::fabs(held) + noise;
    exposure.reverses = against && exposure.after != 0.0 && (exposure.after > 0) != (held > 0);
    return exposure;
}

// Everything one check looks at.
struct Gate {
    const OrderRequest& order;
    const RiskConfig& limits;
    const AppState& state;
    const RiskContext& context;
    Exposure exposure;
    const PriceQuote* quote = nullptr;
    std::vector<std::string>& notes;
};

// The quote's price on the side the order would trade against: the ask for a buy, the bid
// for a sell; absent when unknown or not a price.
std::optional<double> market_price(const Gate& gate, Side side) {
    if (gate.quote == nullptr) return std::nullopt;
    const std::optional<double> price = side == Side::buy ? gate.quote->ask : gate.quote->bid;
    if (!price || !std::isfinite(*price) || *price <= 0.0) return std::nullopt;
    return price;
}

std::string_view market_side(Side side) { return side == Side::buy ? "ask" : "bid"; }

// The backstop behind max_order_quantity, which speaks first when it is set; a quantity that
// is not a number is refused here too.
Refusal check_hard_bound(const Gate& gate) {
    if (gate.order.quantity < kHardQuantityBound) return std::nullopt;
    return RiskRefusal{RiskRule::hard_quantity_bound,
                       fmt::format("refused by the risk limits: quantity {} is at or above the "
                                   "hard bound {} shares or contracts (no setting can raise it)",
                                   number(gate.order.quantity), number(kHardQuantityBound))};
}

struct WallClock {
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    long hour = 0;
    long minute = 0;
    long second = 0;
};

WallClock wall_clock(std::int64_t epoch_ms, const date::time_zone* zone) {
    using namespace std::chrono;
    const sys_seconds time = floor<seconds>(sys_time<milliseconds>(milliseconds(epoch_ms)));
    WallClock clock;
    if (zone == nullptr) {
        const std::time_t seconds_since_epoch = time.time_since_epoch().count();
        std::tm local{};
        localtime_r(&seconds_since_epoch, &local);
        clock.year = local.tm_year + 1900;
        clock.month = static_cast<unsigned>(local.tm_mon + 1);
        clock.day = static_cast<unsigned>(local.tm_mday);
        clock.hour = local.tm_hour;
        clock.minute = local.tm_min;
        clock.second = local.tm_sec;
        return clock;
    }
    const auto local = zone->to_local(time);
    const auto midnight = floor<date::days>(local);
    const date::year_month_day date_part(midnight);
    const date::hh_mm_ss time_part(local - midnight);
    clock.year = static_cast<int>(date_part.year());
    clock.month = static_cast<unsigned>(date_part.month());
    clock.day = static_cast<unsigned>(date_part.day());
    clock.hour = time_part.hours().count();
    clock.minute = time_part.minutes().count();
    clock.second = time_part.seconds().count();
    return clock;
}

// "14:02:31", with the date in front when it is not the day of `now_ms`.
std::string halt_time(std::int64_t since_ms, std::int64_t now_ms, const date::time_zone* zone) {
    const WallClock since = wall_clock(since_ms, zone);
    const WallClock now = wall_clock(now_ms, zone);
    std::string text = fmt::format("{:02}:{:02}:{:02}", since.hour, since.minute, since.second);
    if (since.year != now.year || since.month != now.month || since.day != now.day) {
        text = fmt::format("{:04}-{:02}-{:02} {}", since.year, since.month, since.day, text);
    }
    return text;
}

// The halt holds back every order that could open or add to a position.
Refusal check_halt(const Gate& gate) {
    if (!gate.context.halted_since_ms) return std::nullopt;
    const std::string since =
        halt_time(*gate.context.halted_since_ms, gate.context.now_ms, gate.context.zone);
    if (gate.exposure.reduces_only) {
        gate.notes.push_back(fmt::format(
            "trading is halted since {}; this order goes because it only reduces the position: "
            "{} → {}",
            since, position_text(gate.exposure.held), position_text(gate.exposure.after)));
        return std::nullopt;
    }
    return RiskRefusal{RiskRule::halt, fmt::format("trading is halted since {} (tarnwick-cli "
                                                   "resume to lift it)",
                                                   since)};
}

bool names_symbol(const std::vector<std::string>& symbols, std::string_view symbol) {
    return std::any_of(symbols.begin(), symbols.end(), [&](const std::string& listed) {
        return text::equals_ignoring_case(listed, symbol);
    });
}

// "MSFT, SPY", the first few of a long list and how many more.
std::string symbol_list(const std::vector<std::string>& symbols) {
    constexpr std::size_t kShown = 8;
    std::string text;
    for (std::size_t i = 0; i < symbols.size() && i < kShown; ++i) {
        text += (i == 0 ? "" : ", ") + symbols[i];
    }
    if (symbols.size() > kShown) text += fmt::format(" and {} more", symbols.size() - kShown);
    return text;
}

Refusal check_symbols(const Gate& gate) {
    const RiskConfig& limits = gate.limits;
    const std::string& symbol = gate.order.symbol;
    if (!limits.allowed_symbols.empty() && !names_symbol(limits.allowed_symbols, symbol)) {
        return refused(RiskRule::allowed_symbols,
                       fmt::format("{} is not one of allowed_symbols {}", symbol,
                                   symbol_list(limits.allowed_symbols)));
    }
    if (names_symbol(limits.blocked_symbols, symbol)) {
        return refused(RiskRule::blocked_symbols, fmt::format("{} is in blocked_symbols", symbol));
    }
    return std::nullopt;
}

Refusal check_quantity(const Gate& gate) {
    const std::optional<double> most = gate.limits.max_order_quantity;
    if (!most || gate.order.quantity <= *most) return std::nullopt;
    return refused(RiskRule::max_order_quantity,
                   fmt::format("quantity {} is above max_order_quantity {}",
                               number(gate.order.quantity), number(*most)));
}

// The price the order's value is reckoned at, as the preview shows it, and where it is from.
struct PriceBasis {
    double price = 0.0;
    std::string_view source;
};

std::optional<PriceBasis> price_basis(const Gate& gate) {
    if (gate.order.limit_price) return PriceBasis{*gate.order.limit_price, "the limit price"};
    if (gate.order.stop_price) return PriceBasis{*gate.order.stop_price, "the stop price"};
    if (auto price = market_price(gate, gate.order.side)) {
        return PriceBasis{*price, gate.order.side == Side::buy ? "the ask" : "the bid"};
    }
    return std::nullopt;
}

Refusal check_notional(const Gate& gate) {
    const std::optional<double> most = gate.limits.max_order_notional;
    if (!most) return std::nullopt;
    const std::optional<PriceBasis> basis = price_basis(gate);
    if (!basis) {
        return refused(RiskRule::max_order_notional,
                       fmt::format("the value of the order is not known (no limit or stop price, "
                                   "and no {} for {}) and max_order_notional is {}",
                                   market_side(gate.order.side), gate.order.symbol, number(*most)));
    }
    const double value = gate.order.quantity * basis->price;
    if (value <= *most) return std::nullopt;
    return refused(RiskRule::max_order_notional,
                   fmt::format("value {:.2f} ({} x {}, {}) is above max_order_notional {}", value,
                               number(gate.order.quantity), number(basis->price), basis->source,
                               number(*most)));
}

// How many decimals the increment is written with: 0.05 → 2, 0.25 → 2, 1 → 0.
int decimals_of(double increment) {
    const std::string text = number(increment);
    const std::size_t point = text.find('.');
    return point == std::string::npos ? 0 : static_cast<int>(text.size() - point - 1);
}

// Why `price` is not a whole multiple of `increment`, when it is not. Binary floats make
// 190.35 / 0.05 = 3806.9999999999995: a millionth of a tick (and the last digits a double
// of that size can hold) is noise, not an offset.
std::optional<std::string> off_tick(std::string_view what, double price, double increment,
                                    std::string_view symbol) {
    const double ticks = std::round(price / increment);
    const double tolerance = std::max(increment * 1e-6, std::fabs(price) * 1e-12);
    if (std::fabs(price - ticks * increment) <= tolerance) return std::nullopt;
    const int decimals = decimals_of(increment);
    const double below = std::floor(price / increment) * increment;
    return fmt::format(
        "{} {} is not a multiple of {}'s price increment {} ({:.{}f} and {:.{}f} are)", what,
        number(price), symbol, number(increment), below, decimals, below + increment, decimals);
}

Refusal check_increment(const Gate& gate) {
    const std::optional<double> increment = gate.context.price_increment;
    if (!increment || !std::isfinite(*increment) || *increment <= 0.0) return std::nullopt;
    for (const auto& [what, price] : {std::pair{"limit price", gate.order.limit_price},
                                      std::pair{"stop price", gate.order.stop_price}}) {
        if (!price) continue;
        if (auto why = off_tick(what, *price, *increment, gate.order.symbol)) {
            return RiskRefusal{RiskRule::price_increment, "refused by the risk limits: " + *why};
        }
    }
    return std::nullopt;
}

// What a limit is measured against: the market it would trade into when it becomes a limit
// order. A limit order meets the ask (buy) or the bid (sell) at once; a stop limit meets the
// market when its stop is touched, or at once when the market is past the stop already.
struct BandReference {
    double price = 0.0;
    std::string name;  // "the ask 189.6", "the stop 200"
};

std::optional<BandReference> band_reference(const Gate& gate) {
    const OrderRequest& order = gate.order;
    const bool buy = order.side == Side::buy;
    const std::optional<double> market = market_price(gate, order.side);
    const auto quoted = [&] {
        return BandReference{*market,
                             fmt::format("the {} {}", market_side(order.side), number(*market))};
    };
    if (!order.stop_price) {
        if (market) return quoted();
        return std::nullopt;
    }
    const double stop = *order.stop_price;
    if (market && (buy ? *market > stop : *market < stop)) return quoted();
    return BandReference{stop, "the stop " + number(stop)};
}

// A limit that trades through the market by more than the band is refused; one on the
// passive side (a buy below the ask, a sell above the bid) never is. Without a quote a limit
// order's band cannot be checked: it goes, and the preview says so, since refusing it would
// refuse every limit order in a symbol without market data.
Refusal check_band(const Gate& gate) {
    const OrderRequest& order = gate.order;
    if (!order.limit_price) return std::nullopt;
    const std::optional<BandReference> reference = band_reference(gate);
    if (!reference) {
        gate.notes.push_back(fmt::format("the price band is not checked: no {} for {}",
                                         market_side(order.side), order.symbol));
        return std::nullopt;
    }
    const bool buy = order.side == Side::buy;
    const double through =
        buy ? *order.limit_price - reference->price : reference->price - *order.limit_price;
    const double percent = through / reference->price * 100.0;
    const double band = gate.limits.price_band_percent;
    if (percent <= band + 1e-9) return std::nullopt;
    return refused(RiskRule::price_band_percent,
                   fmt::format("{} limit {} is {:.2f}% {} {}, more than price_band_percent {}",
                               buy ? "buy" : "sell", number(*order.limit_price), percent,
                               buy ? "above" : "below", reference->name, number(band)));
}

Refusal check_open_orders(const Gate& gate) {
    const std::optional<std::uint64_t> most = gate.limits.max_open_orders;
    if (!most) return std::nullopt;
    const auto working = static_cast<std::uint64_t>(
        std::count_if(gate.state.orders.begin(), gate.state.orders.end(),
                      [](const Order& order) { return classify(order) == OrderState::working; }));
    if (working < *most) return std::nullopt;
    return refused(RiskRule::max_open_orders,
                   fmt::format("the account has {} working order{}, the most max_open_orders {} "
                               "allows",
                               working, working == 1 ? "" : "s", *most));
}

// Whether `action` was sent less than `window_ms` before now. An action stamped after now
// (the clock was set back) counts as recent.
bool within(const RecentAction& action, std::int64_t now_ms, std::int64_t window_ms) {
    return now_ms - action.time_ms < window_ms;
}

Refusal check_rate(const Gate& gate) {
    const std::optional<std::uint64_t> most = gate.limits.max_orders_per_minute;
    if (!most) return std::nullopt;
    const auto& recent = gate.context.recent;
    const auto sent = static_cast<std::uint64_t>(
        std::count_if(recent.begin(), recent.end(), [&](const RecentAction& action) {
            return within(action, gate.context.now_ms, kMinuteMs);
        }));
    if (sent < *most) return std::nullopt;
    return refused(RiskRule::max_orders_per_minute,
                   fmt::format("{} {} sent in the last minute, the most "
                               "max_orders_per_minute {} allows",
                               sent, sent == 1 ? "order was" : "orders were", *most));
}

bool same_order(const RecentAction& action, const OrderRequest& order) {
    return action.symbol == order.symbol && action.side == order.side &&
           action.quantity == order.quantity && action.limit_price == order.limit_price &&
           action.stop_price == order.stop_price;
}

Refusal check_duplicate(const Gate& gate) {
    const auto window = static_cast<std::int64_t>(gate.limits.duplicate_window_ms);
    if (window == 0) return std::nullopt;
    const RiskContext& context = gate.context;
    std::optional<std::int64_t> latest;
    for (const RecentAction& action : context.recent) {
        if (same_order(action, gate.order) && within(action, context.now_ms, window)) {
            latest = std::max(latest.value_or(action.time_ms), action.time_ms);
        }
    }
    if (!latest) return std::nullopt;
    const std::int64_t age = std::max<std::int64_t>(0, context.now_ms - *latest);
    if (context.allow_duplicate) {
        gate.notes.push_back(fmt::format(
            "the same order went out {} ms ago; sent again as asked (--allow-duplicate)", age));
        return std::nullopt;
    }
    return RiskRefusal{
        RiskRule::duplicate_window_ms,
        fmt::format("refused by the risk limits: the same order ({}) went out {} ms ago, within "
                    "duplicate_window_ms {} (pass --allow-duplicate to send it again, or set "
                    "[risk] duplicate_window_ms to change it)",
                    order_text(gate.order), age, window)};
}

Refusal check_reversal(const Gate& gate) {
    if (!gate.exposure.reverses) return std::nullopt;
    const std::string reversal =
        fmt::format("reverses the position: {} → {}", position_text(gate.exposure.held),
                    position_text(gate.exposure.after));
    if (gate.limits.refuse_reversal) {
        return refused(RiskRule::refuse_reversal,
                       fmt::format("{} {}", order_text(gate.order), reversal));
    }
    gate.notes.push_back(reversal);
    return std::nullopt;
}

// The checks in the order they are made. An order that only reduces its position can only
// lower the exposure: the limits on what is taken on do not hold it back.
struct Step {
    Refusal (*check)(const Gate&);
    bool also_for_reducing_orders;
};

constexpr Step kSteps[] = {
    {check_halt, true},       {check_symbols, false},     {check_quantity, false},
    {check_hard_bound, true}, {check_notional, false},    {check_increment, true},
    {check_band, true},       {check_open_orders, false}, {check_rate, true},
    {check_duplicate, true},  {check_reversal, true},
};

}  // namespace

std::string_view rule_name(RiskRule rule) {
    // In the order of RiskRule.
    constexpr std::string_view kNames[] = {
        "halt",
        "hard_quantity_bound",
        "allowed_symbols",
        "blocked_symbols",
        "max_order_quantity",
        "max_order_notional",
        "price_increment",
        "price_band_percent",
        "max_open_orders",
        "max_orders_per_minute",
        "duplicate_window_ms",
        "refuse_reversal",
    };
    static_assert(std::size(kNames) == static_cast<std::size_t>(RiskRule::refuse_reversal) + 1);
    return kNames[static_cast<std::size_t>(rule)];
}

RiskDecision check_risk(const OrderRequest& order, const RiskConfig& limits, const AppState& state,
                        const RiskContext& context) {
    RiskGo go;
    const auto quote = state.quotes.find(order.symbol);
    const Gate gate{order,
                    limits,
                    state,
                    context,
                    exposure_of(order, state),
                    quote == state.quotes.end() ? nullptr : &quote->second,
                    go.notes};
    for (const Step& step : kSteps) {
        if (gate.exposure.reduces_only && !step.also_for_reducing_orders) continue;
        if (Refusal refusal = step.check(gate)) return std::unexpected(std::move(*refusal));
    }
    return go;
}

Error refusal_error(const RiskRefusal& refusal) { return Error::invalid_input(refusal.text); }

std::chrono::milliseconds risk_lookback(const RiskConfig& limits) {
    return std::chrono::milliseconds(
        std::max<std::uint64_t>(limits.duplicate_window_ms, kMinuteMs));
}

std::optional<double> known_price_increment(const AppState& state, std::string_view symbol) {
    for (const Instrument& instrument : state.instruments) {
        if (instrument.symbol == symbol && instrument.priceIncrement) {
            return instrument.priceIncrement;
        }
    }
    return std::nullopt;
}

}  // namespace tarnwick::trading
