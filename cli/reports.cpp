/*
 * Prints four plain-text reports from a state that is only read. Broker texts pass through shown
 * on their way out, directly or inside left, right and or_unknown, and numbers pass through fixed
 * before they are aligned. In the tables an absent text becomes a question mark and an absent
 * number zero, whereas the status report leaves out metrics it does not have.
 */
#include "cli/reports.hpp"

#include <fmt/format.h>

#include <cmath>
#include <string>
#include <string_view>

#include "support/text.hpp"
#include "support/utf8.hpp"

namespace tarnwick::cli {

namespace {

// Text from the broker as it may reach a terminal: controls escaped (no screen clears, window
// titles, colours or reordered lines).
std::string shown(std::string_view text) { return escape_controls(text); }

// Widths are minimums counted in characters; longer texts are printed whole.
std::string left(std::string_view text, std::size_t width) {
    const std::string safe = shown(text);
    // The length is taken after escaping, because one control character can become several visible
    // ones. The comparison guards the unsigned subtraction, which would wrap for a longer text:
    // AAPL in width 10 gets 6 spaces, a 12-character text gets none.
    const std::size_t chars = utf8::char_count(safe);
    return safe + std::string(chars < width ? width - chars : 0, ' ');
}

std::string right(std::string_view text, std::size_t width) {
    const std::string safe = shown(text);
    const std::size_t chars = utf8::char_count(safe);
    return std::string(chars < width ? width - chars : 0, ' ') + safe;
}

std::string fixed(double value, int decimals) {
    // NaN and the infinities have no decimals to format, so their spelling is settled here; 1234.5
    // with 2 decimals becomes 1234.50.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    return fmt::format("{:.{}f}", value, decimals);
}

std::string or_unknown(const std::optional<std::string>& text) { return text ? shown(*text) : "?"; }

std::string_view paper_or_live(const Account& account) {
    // Only a flag equal to true reads as Paper; anything else is shown as Live.
    return account.paperMoney == true ? "Paper" : "Live";
}

}  // namespace

void print_status(const AppState& state, std::ostream& out) {
    out << "=== Account Status ===\n";
    // Without a current account this block is skipped, but the counts at the end are still
    // printed.
    if (const auto& account = state.current_account) {
        out << "Account:  " << shown(account->id) << " (" << or_unknown(account->accountCode)
            << ")\n";
        out << "Type:     " << paper_or_live(*account) << "\n";
        if (account->currency) out << "Currency: " << shown(*account->currency) << "\n";
    }
    if (const auto& metrics = state.metrics) {
        out << "\n--- Metrics ---\n";
        // The table points into state.metrics and copies no values, so the loop dereferences
        // twice: once for the pointer, once for the optional.
        const std::pair<const char*, const std::optional<double>*> lines[] = {
            {"Equity:          ", &metrics->equity},
            {"Cash Balance:    ", &metrics->cashWithoutLoan},
            {"Available Funds: ", &metrics->availableFunds},
            {"Open P&L:        ", &metrics->openPl},
            {"Initial Margin:  ", &metrics->initialMargin},
        };
        for (const auto& [label, value] : lines) {
            // A metric of zero is printed and an absent one is not. 1234.5 becomes 1234.50, 7
            // characters, with 5 spaces before it.
            if (*value) out << label << right(fixed(**value, 2), 12) << "\n";
        }
    }
    out << "\nPositions: " << state.positions.size() << "\n";
    out << "Orders:    " << state.orders.size() << "\n";
}

void print_positions(const AppState& state, std::ostream& out) {
    if (state.positions.empty()) {
        out << "No open positions.\n";
        return;
    }
    out << left("Symbol", 10) << ' ' << right("Qty", 8) << ' ' << right("Cost", 12) << ' '
        << right("Cost Basis", 12) << "\n";
    out << std::string(46, '-') << "\n";
    for (const Position& position : state.positions) {
        // The position's own symbol wins, then the code in its key; the question mark stays only
        // when both are absent.
        std::string symbol = "?";
        if (position.symbol) {
            symbol = *position.symbol;
        } else if (position.positionKey && position.positionKey->positionCode) {
            symbol = *position.positionKey->positionCode;
        }
        // A missing quantity prints as 0.0 and a missing cost as 0.00, so these columns cannot
        // tell absent from zero.
        out << left(symbol, 10) << ' ' << right(fixed(position.quantity.value_or(0.0), 1), 8) << ' '
            << right(fixed(position.cost.value_or(0.0), 2), 12) << ' '
            << right(fixed(position.costBasis.value_or(0.0), 2), 12) << "\n";
    }
}

void print_orders(const AppState& state, std::ostream& out) {
    if (state.orders.empty()) {
        out << "No pending orders.\n";
        return;
    }
    out << left("Symbol", 10) << ' ' << right("Side", 6) << ' ' << right("Type", 8) << ' '
        << right("Qty", 8) << ' ' << right("Price", 10) << ' ' << right("Status", 10) << "\n";
    out << std::string(58, '-') << "\n";
    for (const Order& order : state.orders) {
        // Multi-leg orders show their first leg; orders without legs (every IBKR order)
        // show their own quantity and limit price.
        std::optional<double> quantity = order.quantity;
        std::optional<double> price = order.limitPrice;
        if (order.legs && !order.legs->empty()) {
            // The first leg's values replace the order's own outright: an order for 5 whose first
            // leg has quantity 2 shows 2.0. The other legs are not shown.
            quantity = order.legs->front().quantity;
            price = order.legs->front().price;
        }
        out << left(or_unknown(order.instrument), 10) << ' ' << right(or_unknown(order.side), 6)
            << ' ' << right(or_unknown(order.type), 8) << ' '
            << right(fixed(quantity.value_or(0.0), 1), 8) << ' '
            << right(fixed(price.value_or(0.0), 2), 10) << ' '
            << right(or_unknown(order.status), 10) << "\n";
    }
}

void print_accounts(const AppState& state, std::ostream& out) {
    out << "=== Accounts ===\n";
    // When no account is current, the empty optional compares unequal to every account id and no
    // line gets the star.
    const std::optional<std::string> current = state.current_account_id();
    for (const Account& account : state.accounts) {
        std::string types;
        if (account.tradeAssetTypes) {
            for (std::size_t i = 0; i < account.tradeAssetTypes->size(); ++i) {
                // The separator goes before each type except the first, so a single type stands
                // without a comma.
                if (i) types += ", ";
                types += (*account.tradeAssetTypes)[i];
            }
        }
        // The types were joined as they came, so the whole list is escaped here in one go.
        out << "  " << shown(account.id) << " (" << or_unknown(account.accountCode) << ") - "
            << paper_or_live(account) << ' ' << shown(types) << (current == account.id ? " *" : "")
            << "\n";
    }
}

}  // namespace tarnwick::cli
