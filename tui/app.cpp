/*
 * Runs the trading screen on one thread, which owns the state, the drawing and the key handling.
 * Broker events arrive through a detached intake thread, and slow broker calls run on two workers;
 * both hand their output to the mailbox, whose wakeup descriptor ends the poll in App::loop. Each
 * pass of the loop draws if needed, sleeps, applies what was delivered and then handles keys, so a
 * key acts on the newest data received. Orders leave through App::send, either straight from a
 * hotkey or after a question has been confirmed. run_tui prepares the settings and App::run turns
 * the way the session ended into an exit status.
 */
#include "tui/app.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <set>

#include "support/text.hpp"
#include "support/worker.hpp"
#include "trading/execution.hpp"
#include "trading/hotkey_orders.hpp"
#include "trading/position_actions.hpp"
#include "tui/debug_log.hpp"
#include "tui/format.hpp"
#include "tui/interaction.hpp"
#include "tui/mailbox.hpp"
#include "tui/screen.hpp"
#include "tui/signals.hpp"
#include "tui/trade_actions.hpp"
#include "tui/view_model.hpp"

namespace tarnwick::tui {

namespace {

// A failure or a session that ended by itself gives 1; 2 means the terminal was refused before an
// App was built.
constexpr int kExitQuit = 0;
constexpr int kExitFailure = 1;
constexpr int kExitNoTerminal = 2;
// The header shows the age of the last event: it is redrawn at least this often.
constexpr std::chrono::seconds kClockTick{1};

// Builds the help text of a hotkey. A buy offset is shown with a plus and a sell offset with a
// minus; a zero or unset offset shows nothing and an unset quantity shows as "?", so a limit_buy
// with neither reads "buy ?".
std::string hotkey_what(const Hotkey& hotkey) {
    const auto amount = [&] { return hotkey.quantity ? quantity_text(*hotkey.quantity) : "?"; };
    const auto offset = [&](char sign) {
        const double value = hotkey.price_offset.value_or(0.0);
        return value == 0 ? std::string() : fmt::format(" {}{}", sign, price_text(value));
    };
    switch (hotkey.action) {
        case HotkeyAction::limit_buy:
            return "buy " + amount() + offset('+');
        case HotkeyAction::limit_sell:
            return "sell " + amount() + offset('-');
        case HotkeyAction::close_half:
            return "close half";
        case HotkeyAction::close_position:
            return "close";
    }
    return "";
}

// Members belong to the thread that calls run, and few of them have locks of their own to rely on.
// A worker job must therefore use only what it captured by value, and may pass this on solely
// inside a closure given to post_result, which take_delivery runs on the owning thread.
class App {
public:
    App(const Config& config, const Capabilities& capabilities, std::string broker_name,
        HotkeyTable hotkeys, std::shared_ptr<DebugLog> log, const std::vector<std::string>& symbols)
        : config_(config),
          policy_{config.account.allow_live, config.account.id},
          hotkeys_(std::move(hotkeys)),
          log_(std::move(log)),
          mailbox_(std::make_shared<Mailbox>()),
          search_generation_(std::make_shared<std::atomic<std::uint64_t>>(0)) {
        ui_.broker = std::move(broker_name);
        ui_.depth_offered = capabilities.depth;
        // Not connected until the session says so.
        ui_.connected = false;
        ui_.link = event::ConnectionState{"connecting", {}, {}, {}};
        ui_.link_since = Clock::now();
        ui_.allow_live = config.account.allow_live;
        for (const Hotkey& hotkey : hotkeys_.hotkeys) {
            ui_.hotkey_help.emplace_back(key_name(hotkey.key), hotkey_what(hotkey));
        }
        for (const std::string& symbol : symbols) {
            // Repeated symbols keep their first place; the list is searched, not sorted, because
            // its order is the order given.
            if (std::ranges::find(ui_.watchlist, symbol) == ui_.watchlist.end()) {
                ui_.watchlist.push_back(symbol);
            }
        }
        // The selection starts on the first symbol given, else on the first position.
        if (!ui_.watchlist.empty()) {
            ui_.focus = Pane::watchlist;
            ui_.selected(Pane::watchlist) = {ui_.watchlist.front(), 0};
        }
    }

    // Runs until quit or the end of the session; returns the exit status.
    int run(const StartFeed& start, Theme theme, std::vector<std::string> notices);

private:
    void start_intake(Receiver<BrokerEvent> events);
    void loop(Terminal& terminal, SignalWatch& signals);
    void take_delivery();
    void apply(BrokerEvent event, Clock::time_point now);
    void on_link(event::ConnectionState state, Clock::time_point now);
    void on_key(const Key& key);
    void on_hotkey(const Hotkey& hotkey, const std::string& symbol);
    void send(TradeAction action, std::string what);
    void ask(std::string question, TradeAction action);
    void refresh_view();
    void follow_selection();
    void add_position_symbols();
    void subscribe_quotes(std::vector<std::string> symbols);
    void search(const std::string& text);
    void say(std::string text, Tone tone);
    // Why no order may go out now (the configured account, the live-account guard), checked
    // from the latest account data.
    std::optional<std::string> trading_refusal() const;

    // Held by reference, so the caller's Config must outlive the App; loop reads the refresh
    // interval from it.
    const Config& config_;
    AppState state_;
    // Empty until run has started the feed. Jobs copy the pointer, so the handle stays alive while
    // one is still using it.
    std::shared_ptr<BrokerHandle> handle_;
    trading::TradingPolicy policy_;
    HotkeyTable hotkeys_;
    std::shared_ptr<DebugLog> log_;
    std::shared_ptr<Mailbox> mailbox_;
    // Trading calls run in the order the keys were pressed; lookups and subscriptions
    // beside them, so that a slow search never holds up an order.
    Worker trading_;
    Worker lookups_;
    // Atomic and shared because the lookup worker reads it while the owning thread raises it.
    std::shared_ptr<std::atomic<std::uint64_t>> search_generation_;

    UiState ui_;
    ViewModel view_;
    // Starts true so that the first pass of the loop draws.
    bool dirty_ = true;
    // Symbols already asked for. Taking a symbol off the watchlist leaves it here, so adding it
    // again sends no second request.
    std::set<std::string> subscribed_;
    // Position symbols taken off the watchlist with d are not put back.
    std::set<std::string> dismissed_;
    // The symbol whose book was last requested, empty when there is none.
    std::string depth_symbol_;
    // The action waiting for an answer: set by ask, sent on confirmation, dropped on refusal.
    std::optional<TradeAction> on_yes_;
    // A plain int is enough: send raises it and the result closure lowers it, both on the owning
    // thread.
    int trades_in_flight_ = 0;
    bool quit_anyway_ = false;
    bool quit_ = false;
    // Separates leaving on purpose from losing the session; run reports a lost session only when
    // this is false.
    bool quit_by_user_ = false;
    // Why the session ended by itself (its last ConnectionState record).
    std::optional<std::string> lost_;
};

void App::say(std::string text, Tone tone) {
    // Logged first, because the next line moves the text away.
    log_->write(fmt::format("[tui] {}", text));
    ui_.message = {std::move(text), tone};
    dirty_ = true;
}

// The thread is detached and holds its own share of the mailbox, not this, so it may outlive the
// App. The end of the stream is posted after the last batch, so no event can come behind it.
void App::start_intake(Receiver<BrokerEvent> events) {
    std::thread([events = std::move(events), mailbox = mailbox_]() mutable {
        // Every event queued by the time the thread wakes is taken at once.
        Receiver<BrokerEvent>::Batch batch;
        while (events.recv_all(batch)) {
            mailbox->post_events(batch);
            batch.clear();
        }
        mailbox->post_stream_end();
    }).detach();
}

// Asks only for symbols not requested before: with A subscribed and a watchlist of A and B, the
// job gets B alone. Symbols are marked before the job runs, so a second call in the meantime does
// not ask twice.
void App::subscribe_quotes(std::vector<std::string> symbols) {
    std::erase_if(symbols, [&](const std::string& s) { return subscribed_.contains(s); });
    if (symbols.empty()) return;
    subscribed_.insert(symbols.begin(), symbols.end());
    lookups_.post([handle = handle_, mailbox = mailbox_, symbols, this] {
        auto result = handle->subscribe_quotes(symbols);
        if (!result) {
            mailbox->post_result([this, error = result.error().display()] {
                say("quote subscription failed: " + error, Tone::warning);
            });
        }
    });
}

// Appends the symbols of open positions and removes none, so a symbol stays listed after its
// position is closed. A missing or zero quantity counts as no position.
void App::add_position_symbols() {
    std::vector<std::string> added;
    for (const Position& position : state_.positions) {
        if (!position.symbol || position.quantity.value_or(0.0) == 0.0) continue;
        const std::string& symbol = *position.symbol;
        if (dismissed_.contains(symbol)) continue;
        if (std::ranges::find(ui_.watchlist, symbol) != ui_.watchlist.end()) continue;
        ui_.watchlist.push_back(symbol);
        added.push_back(symbol);
    }
    if (!added.empty()) dirty_ = true;
}

// The previous record in ui_.link is needed for the message and is replaced only afterwards.
// "connected again" is left out when that record was "connecting", as the one set by the
// constructor is, so the first connection is silent.
void App::on_link(event::ConnectionState state, Clock::time_point now) {
    const bool was_connected = ui_.connected;
    ui_.connected = state.state == "connected";
    // A book of a lost connection is not the market any more: the next one brings a new one.
    if (!ui_.connected) ui_.books.clear();
    if (!ui_.connected && state.reason) {
        say(fmt::format("{}: {}", state.state, *state.reason), Tone::warning);
    } else if (ui_.connected && !was_connected && ui_.link && ui_.link->state != "connecting") {
        say("connected again", Tone::success);
    }
    // This only records the reason; the loop ends when take_delivery sees the end of the stream.
    if (state.state == "disconnected") lost_ = state.reason.value_or("the session ended");
    ui_.link = std::move(state);
    ui_.link_since = now;
    dirty_ = true;
}

// Link records, notices and depth updates stop here and go to the screen state; other events pass
// on to state_. A rejection does both: it is shown as a message and then applied.
void App::apply(BrokerEvent event, Clock::time_point now) {
    if (auto* link = std::get_if<event::ConnectionState>(&event)) {
        return on_link(std::move(*link), now);
    }
    if (auto* notice = std::get_if<event::LinkNotice>(&event)) {
        say(fmt::format("{} {}: {}", to_string(notice->kind), notice->code, notice->text),
            notice->kind == event::LinkNotice::Kind::farm_ok ? Tone::info : Tone::warning);
        return;
    }
    // Our own heartbeats say nothing about the broker.
    if (!std::holds_alternative<event::Heartbeat>(event)) ui_.last_event = now;
    if (auto* depth = std::get_if<event::DepthUpdate>(&event)) {
        ui_.books.insert_or_assign(depth->symbol, std::move(*depth));
        dirty_ = true;
        return;
    } else if (auto* rejection = std::get_if<event::OrderRejection>(&event)) {
        say(fmt::format("rejected{}: {}", rejection->symbol.empty() ? "" : " " + rejection->symbol,
                        rejection->reason),
            Tone::error);
    }
    // Worked out before the event is moved into state_, but acted on after it, since
    // add_position_symbols reads the updated positions.
    const bool positions = std::holds_alternative<event::Positions>(event) ||
                           std::holds_alternative<event::Accounts>(event);
    if (!std::holds_alternative<event::Heartbeat>(event)) dirty_ = true;
    state_.apply(std::move(event));
    if (positions) {
        add_position_symbols();
        subscribe_quotes(ui_.watchlist);
    }
}

// Events come before results, so a result closure sees the state they produced. The end of the
// stream comes last, so a reason given by a final link record wins over the general text.
void App::take_delivery() {
    Delivery delivery = mailbox_->take();
    const auto now = Clock::now();
    for (BrokerEvent& event : delivery.events) apply(std::move(event), now);
    for (auto& result : delivery.results) result();
    if (delivery.stream_ended) {
        if (!lost_) lost_ = fmt::format("the {} session ended", ui_.broker);
        quit_ = true;
    }
}

void App::refresh_view() {
    view_ = build_view(state_, ui_, Clock::now());
    // The selection is recorded from the fresh view before the book follows it; follow_selection
    // compares against view_, so it must come after build_view.
    remember_selection(ui_, view_);
    follow_selection();
}

// The book follows the selected symbol.
void App::follow_selection() {
    if (!ui_.depth_offered || view_.selected_symbol == depth_symbol_) return;
    std::vector<std::string> add;
    std::vector<std::string> remove;
    if (!view_.selected_symbol.empty()) add.push_back(view_.selected_symbol);
    if (!depth_symbol_.empty()) remove.push_back(depth_symbol_);
    // Updated before the job runs, so the next refresh posts nothing more. Going from symbol A to
    // B adds B and removes A; going from no selection to B only adds.
    depth_symbol_ = view_.selected_symbol;
    lookups_.post([handle = handle_, add = std::move(add), remove = std::move(remove)] {
        [[maybe_unused]] auto done = handle->subscribe_depth(add, remove);
    });
}

void App::search(const std::string& text) {
    // Raised for empty text too, so clearing the prompt also cancels a queued lookup. If "A" and
    // "AB" are typed while the worker is busy, they get generations 1 and 2; the job for "A" then
    // finds 2 and returns without a call.
    const std::uint64_t generation = ++*search_generation_;
    if (text.empty()) return;
    lookups_.post([handle = handle_, mailbox = mailbox_, generation, text,
                   latest = search_generation_, this] {
        // Only the newest text is looked up.
        if (latest->load() != generation) return;
        auto found = handle->search_symbol(text);
        mailbox->post_result([this, text, found = std::move(found)]() mutable {
            // The prompt can be closed or edited while the lookup runs, so the answer is checked
            // against its text once more.
            if (!ui_.prompt || ui_.prompt->text != text) return;
            if (!found) {
                say("symbol search failed: " + found.error().display(), Tone::warning);
                return;
            }
            ui_.prompt->suggestions = std::move(*found);
            ui_.prompt->suggestions_for = text;
            ui_.prompt->chosen.reset();
            dirty_ = true;
        });
    });
}

// Queues the order call and returns at once; the outcome arrives later as a message. The text in
// what is added to the success message only.
void App::send(TradeAction action, std::string what) {
    ++trades_in_flight_;
    say("sending " + action.description, Tone::info);
    trading_.post([handle = handle_, mailbox = mailbox_, action = std::move(action),
                   what = std::move(what), this] {
        auto result = action.send(*handle);
        mailbox->post_result(
            [this, result = std::move(result), action = std::move(action), what = std::move(what)] {
                // Lowered for success and failure alike, so a failed order does not keep the quit
                // warning alive.
                --trades_in_flight_;
                if (result) {
                    say(fmt::format("sent {}{}", action.description, what), Tone::success);
                } else {
                    say(fmt::format("{} failed: {}", action.description, result.error().display()),
                        Tone::error);
                }
            });
    });
}

// Sends nothing: the action is kept until on_key gets the confirmed reaction, which checks
// trading_refusal again.
void App::ask(std::string question, TradeAction action) {
    ui_.question = Question{std::move(question)};
    on_yes_ = std::move(action);
    dirty_ = true;
}

// Sends without asking, so each check must pass first and a refusal names the hotkey and the
// reason. The limit actions pass the symbol to the planning code as it is; the test for an empty
// symbol further down covers the close actions.
void App::on_hotkey(const Hotkey& hotkey, const std::string& symbol) {
    const std::string name =
        fmt::format("{} {}{}", key_name(hotkey.key), action_name(hotkey.action),
                    symbol.empty() ? "" : " " + symbol);
    const auto refuse = [&](const std::string& why) {
        say(fmt::format("{}: nothing sent: {}", name, why), Tone::warning);
    };
    if (hotkey.action == HotkeyAction::limit_buy || hotkey.action == HotkeyAction::limit_sell) {
        const trading::HotkeyContext context =
            trading::hotkey_context(state_, symbol, ui_.allow_live, Clock::now());
        if (auto refusal = trading_refusal()) return refuse(*refusal);
        auto plan = trading::plan_limit_order(limit_hotkey(hotkey), context);
        if (!plan) return refuse(plan.error());
        return send(order_action(std::move(*plan), *handle_, state_), "");
    }
    if (symbol.empty()) return refuse("no symbol is selected");
    if (auto refusal = trading_refusal()) return refuse(*refusal);
    // A hotkey asks no question, so it cancels nothing: the orders left armed are named.
    const bool half = hotkey.action == HotkeyAction::close_half;
    auto action = close_action(state_, *handle_, symbol, half, /*cancel_armed=*/false);
    if (!action) return refuse(action.error());
    // Added to the success message of a full close: two orders left in symbol X give "; WARNING: 2
    // working orders in X still armed". A half close leaves part of the position and adds no such
    // text.
    const auto armed = trading::working_orders_in(state_, symbol);
    send(std::move(*action), armed.empty() || half
                                 ? ""
                                 : fmt::format("; WARNING: {} working order{} in {} still armed",
                                               armed.size(), armed.size() == 1 ? "" : "s", symbol));
}

// Returns the reason, or nothing when an order may go out. The connection is checked first. The
// live-account refusal gets its own wording, which also names the setting behind it.
std::optional<std::string> App::trading_refusal() const {
    if (!ui_.connected) {
        return fmt::format("not connected to the broker ({})", connection_text(ui_, Clock::now()));
    }
    auto refusal = trading::refusal_to_trade(policy_, state_);
    if (!refusal) return std::nullopt;
    if (refusal->kind() == Error::Kind::LiveAccountGuard) {
        return fmt::format("{} is a live account and allow_live is false", refusal->text());
    }
    return refusal->text();
}

void App::on_key(const Key& key) {
    // The rows the key acts on are the current ones.
    refresh_view();
    const Reaction reaction = react(ui_, view_, hotkeys_, key);
    dirty_ = true;
    switch (reaction.kind) {
        case Reaction::Kind::none:
            break;
        case Reaction::Kind::quit:
            // The first q during a pending order only warns; the second one quits. Signals and a
            // vanished terminal do not pass through here and end the loop directly.
            if (trades_in_flight_ > 0 && !quit_anyway_) {
                quit_anyway_ = true;
                say("an order request is still being sent: q again quits anyway", Tone::warning);
                break;
            }
            quit_ = quit_by_user_ = true;
            break;
        case Reaction::Kind::hotkey:
            on_hotkey(*reaction.hotkey, reaction.text);
            break;
        case Reaction::Kind::ask_cancel:
        case Reaction::Kind::ask_close: {
            const bool cancel = reaction.kind == Reaction::Kind::ask_cancel;
            if (auto refusal = trading_refusal()) {
                say("nothing sent: " + *refusal, Tone::warning);
                break;
            }
            // Both functions only build the action. Unlike the hotkey, this close has cancel_armed
            // set, because the user gets to confirm it first.
            auto action = cancel ? cancel_action(state_, handle_->capabilities(), reaction.text)
                                 : close_action(state_, *handle_, reaction.text, false,
                                                /*cancel_armed=*/true);
            if (!action) {
                say("nothing sent: " + action.error(), Tone::warning);
                break;
            }
            // "Cancel order 9001 (...)?", "Close the position AAPL 100?", "SELL 10 ... to close?"
            std::string question = action->description + "?";
            // front() is valid even for an empty description, because the question mark has
            // already been added.
            question.front() = text::ascii_upper(question.front());
            ask(std::move(question), std::move(*action));
            break;
        }
        case Reaction::Kind::confirmed:
            // The account may have changed since the question was asked.
            if (auto refusal = trading_refusal()) {
                say("nothing sent: " + *refusal, Tone::warning);
            } else if (on_yes_) {
                send(std::move(*on_yes_), "");
            }
            // Needed after a send as well: moving out of the optional leaves it engaged, and a
            // stale action must not be there for a later confirmation.
            on_yes_.reset();
            break;
        case Reaction::Kind::declined:
            on_yes_.reset();
            say("nothing sent", Tone::info);
            break;
        case Reaction::Kind::search:
            search(reaction.text);
            break;
        case Reaction::Kind::add_symbol:
            // Adding a symbol by hand lifts its dismissal, so an open position may put it back on
            // the list again.
            dismissed_.erase(reaction.text);
            if (std::ranges::find(ui_.watchlist, reaction.text) == ui_.watchlist.end()) {
                ui_.watchlist.push_back(reaction.text);
            }
            ui_.focus = Pane::watchlist;
            ui_.selected(Pane::watchlist) = {reaction.text, 0};
            subscribe_quotes({reaction.text});
            say("added " + reaction.text + " to the watchlist", Tone::info);
            break;
        case Reaction::Kind::remove_symbol:
            std::erase(ui_.watchlist, reaction.text);
            dismissed_.insert(reaction.text);
            say("removed " + reaction.text + " from the watchlist", Tone::info);
            break;
    }
    refresh_view();
}

void App::loop(Terminal& terminal, SignalWatch& signals) {
    const auto refresh = std::chrono::milliseconds(config_.tui.refresh_ms);
    // Set one interval back so that the first draw need not wait.
    auto last_draw = Clock::now() - refresh;
    auto next_tick = Clock::now() + kClockTick;
    while (!quit_) {
        auto now = Clock::now();
        if (now >= next_tick) {
            dirty_ = true;
            next_tick = now + kClockTick;
        }
        // Limits drawing to one per interval. With 100 ms, a change 30 ms after a draw stays
        // marked in dirty_ and the sleep below is cut to the remaining 70 ms.
        if (dirty_ && now >= last_draw + refresh) {
            refresh_view();
            terminal.draw(view_);
            dirty_ = false;
            last_draw = now;
        }
        // Sleep until a key, a delivery, a signal, the next allowed draw or the clock tick.
        auto wake_at = next_tick;
        if (dirty_) wake_at = std::min(wake_at, last_draw + refresh);
        // Rounded up: 0.4 ms left becomes 1, where 0 would make poll return at once and the loop
        // spin until the time came. The lower bound of 0 matters too, since a negative timeout
        // makes poll wait without limit.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake_at - now);
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {mailbox_->wakeup().read_fd(), POLLIN, 0}};
        const int ready = poll(fds, 2, static_cast<int>(std::max<long>(0, wait.count())));
        // An interrupted poll is no failure; the pass goes on and picks up the signal below.
        if (ready < 0 && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "poll");
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            // The terminal is gone: nothing to draw on, nobody to ask.
            quit_ = quit_by_user_ = true;
        }
        // Drained before the signals and the mailbox are read. Anything posted after the drain
        // makes the descriptor readable again; draining afterwards could swallow the wakeup for
        // something not yet taken.
        mailbox_->wakeup().drain();
        const Signals seen = signals.take();
        if (seen.quit) quit_ = quit_by_user_ = true;
        if (seen.resized) {
            terminal.resize();
            dirty_ = true;
            // Set back by one interval so that a resize is drawn on the next pass without waiting.
            last_draw = Clock::now() - refresh;
        }
        take_delivery();
        const Input input = terminal.read_input();
        if (input.resized) {
            terminal.resize();
            dirty_ = true;
        }
        for (const Key& key : input.keys) {
            // Keys read in the same batch after a quit are dropped, so none of them can still send
            // an order.
            if (quit_) break;
            const bool asking = ui_.question.has_value();
            on_key(key);
            if (!asking && ui_.question) {
                // Keys typed before the question are not its answer.
                terminal.discard_pending_input();
                break;
            }
        }
    }
}

// Returns after the terminal is restored and the session disconnected. An exception in the loop
// becomes a message and a failure status, so it does not skip the disconnect.
int App::run(const StartFeed& start, Theme theme, std::vector<std::string> notices) {
    for (const std::string& notice : notices) log_->write("[tui] " + notice);
    if (!notices.empty()) {
        std::string text = notices.front();
        for (std::size_t i = 1; i < notices.size(); ++i) text += "; " + notices[i];
        ui_.message = {std::move(text), Tone::warning};
    }
    int status = kExitQuit;
    std::optional<std::string> failure;
    try {
        // Signals write to the descriptor the loop polls, so one that arrives during the sleep
        // ends it.
        SignalWatch signals(mailbox_->wakeup().write_fd());
        StderrCapture capture(log_);
        // Opened before the feed starts, so a terminal failure leaves no session behind and
        // handle_ stays empty.
        auto terminal = Terminal::open(theme);
        if (!terminal) {
            failure = terminal.error().display();
        } else {
            Feed feed = start();
            // Set before the first subscription, whose job copies the handle.
            handle_ = std::move(feed.handle);
            start_intake(std::move(feed.events));
            subscribe_quotes(ui_.watchlist);
            loop(**terminal, signals);
        }
    } catch (const std::exception& e) {
        failure = fmt::format("unexpected error: {}", e.what());
    }
    // The terminal is restored here (the screen, standard error and the signal handlers).
    if (handle_) handle_->disconnect();
    // A failure takes precedence over a lost session. Both messages wait until here because
    // standard error is captured inside the block above.
    if (failure) {
        std::cerr << "tui: " << *failure << "\n";
        status = kExitFailure;
    } else if (lost_ && !quit_by_user_) {
        std::cerr << "Connection lost: " << escape_controls(*lost_) << "\n";
        status = kExitFailure;
    }
    return status;
}

}  // namespace

// An unusable terminal ends the program here; problems with the theme, the hotkeys or the log
// become notices shown on the screen, and the session starts all the same.
int run_tui(const Config& config, const std::vector<std::string>& symbols,
            const Capabilities& capabilities, std::string broker_name, const StartFeed& start) {
    // The terminal's character set, for wide characters; numbers keep the C locale.
    std::setlocale(LC_CTYPE, "");
    if (auto usable = check_terminal(); !usable) {
        std::cerr << "Error: " << usable.error().text() << "\n";
        return kExitNoTerminal;
    }
    const char* no_color = std::getenv("NO_COLOR");
    const ThemeChoice theme =
        choose_theme(config.theme, no_color ? std::optional<std::string>(no_color) : std::nullopt);
    auto [log, log_problem] = DebugLog::open(config.tui.debug_log);
    HotkeyTable hotkeys = load_hotkeys(config.hotkeys);
    // Copied now, because the table is moved into the App below.
    std::vector<std::string> notices = hotkeys.problems;
    if (theme.warning) notices.push_back(*theme.warning);
    if (log_problem) notices.push_back(*log_problem);

    App app(config, capabilities, std::move(broker_name), std::move(hotkeys), log, symbols);
    return app.run(start, theme.theme, std::move(notices));
}

}  // namespace tarnwick::tui
