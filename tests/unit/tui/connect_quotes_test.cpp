// The front end's picture of quotes that arrived while connecting: the state as the DXtrade
// read window leaves it, seen when the screen appears and a hotkey is pressed at once.
#include <gtest/gtest.h>

#include "dxtrade/wire/frames.hpp"
#include "dxtrade/ws.hpp"
#include "trading/hotkey_orders.hpp"
#include "tui/view_model.hpp"

namespace tarnwick::tui {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kAsk = 2;  // the watchlist's Ask column

// The connect's read window took in the account and quotes for AAPL and MSFT; nothing has
// come from the stream since.
struct Connected {
    AppState state;
    UiState ui;

    Connected() {
        const char* frames[] = {
            R"({"type":"ACCOUNTS","body":{"currentAccount":{"id":"TUI-1","paperMoney":true},)"
            R"("availableAccounts":[{"id":"TUI-1","paperMoney":true}]}})",
            R"({"type":"QUOTE","body":[{"symbol":"AAPL","bid":195.1,"ask":195.2},)"
            R"({"symbol":"MSFT","bid":405.4,"ask":405.6}]})",
        };
        for (const char* frame : frames) {
            for (dxtrade::DxTradeMessage& message :
                 dxtrade::parse_atmosphere_frame(frame).messages) {
                dxtrade::ws::apply_message(state, std::move(message));
            }
        }
        ui.broker = "dxtrade";
        ui.watchlist = {"AAPL", "MSFT"};
    }

    std::expected<OrderRequest, std::string> buy(const std::string& symbol,
                                                 Clock::time_point now) const {
        const Hotkey key{Key::character(U'!'), "!", HotkeyAction::limit_buy, 1.0, std::nullopt};
        return trading::plan_limit_order(limit_hotkey(key),
                                         trading::hotkey_context(state, symbol, false, now));
    }

    Style ask_style(std::size_t row, Clock::time_point now) const {
        return build_view(state, ui, now).watchlist.rows.at(row).at(kAsk).style;
    }
};

TEST(ConnectQuotes, AreFreshWhenTheScreenAppears) {
    const Connected c;
    const auto now = Clock::now();
    const ViewModel view = build_view(c.state, c.ui, now);
    ASSERT_EQ(view.watchlist.rows.size(), 2u);
    EXPECT_EQ(view.watchlist.rows[0][kAsk].text, "195.20");
    EXPECT_EQ(view.watchlist.rows[0][kAsk].style, Style::normal);
    EXPECT_EQ(view.watchlist.rows[1][kAsk].style, Style::normal);

    const auto ticket = c.buy("AAPL", now);
    ASSERT_TRUE(ticket.has_value()) << ticket.error();
    EXPECT_EQ(ticket->limit_price, 195.2);
    EXPECT_EQ(ticket->symbol, "AAPL");
}

TEST(ConnectQuotes, AgeFromTheirArrivalAndUnknownAgeIsSaidSo) {
    Connected c;
    // Eleven seconds after the connect took them in, with nothing since: too old to trade on.
    const auto later = Clock::now() + 11s;
    EXPECT_EQ(c.ask_style(0, later), Style::dim);
    EXPECT_EQ(c.buy("AAPL", later).error(), "the quote for AAPL is older than 10 s");

    // A quote whose arrival was never recorded is not called old: its age is unknown.
    c.state.quote_received.erase("MSFT");
    const auto now = Clock::now();
    EXPECT_EQ(c.ask_style(1, now), Style::dim);
    EXPECT_EQ(c.buy("MSFT", now).error(), "no quote time known for MSFT");
    EXPECT_TRUE(c.buy("AAPL", now).has_value());
}

}  // namespace
}  // namespace tarnwick::tui
