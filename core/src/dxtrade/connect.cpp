#include "dxtrade/connect.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "credentials/store.hpp"
#include "dxtrade/auth.hpp"
#include "dxtrade/handle.hpp"
#include "dxtrade/streamer.hpp"
#include "dxtrade/ws.hpp"
#include "support/debug.hpp"
#include "support/utf8.hpp"

namespace tarnwick::dxtrade {

namespace {

// Writes regardless of the debug setting, unlike print_debug below. Callers of either format their
// text first, so the setting saves only the output.
void print(std::string_view line) { diag_line(line); }
void print_debug(std::string_view line) {
    if (debug_enabled()) diag_line(line);
}

// Looks up by account, then by the STOCK key. It uses find because the state is const and a
// missing entry must give nullopt.
std::optional<std::string> route_for(const AppState& state, const std::string& account_id) {
    const auto account = state.default_routes.find(account_id);
    if (account == state.default_routes.end()) return std::nullopt;
    const auto route = account->second.find("STOCK");
    if (route == account->second.end()) return std::nullopt;
    return route->second;
}

// How a connect uses the session it is given, and what the platform made of it.
struct SessionUse {
    // The session of an earlier connection: a refusal may be mended by a fresh login.
    bool reused = false;
    // Why the platform refused the reused session; set by the step that saw it.
    std::optional<std::string> refused;
};

// A window without any ACCOUNTS message leaves nothing to report or trade on: an empty
// state would read as an account without positions or orders.
Result<void> require_accounts(const ws::HandshakeResult& session) {
    // no_accounts holds a reason only when the window ended without account data, and that reason
    // becomes part of the error.
    if (!session.no_accounts) return {};
    return fail(Error::websocket("no account data arrived: " + *session.no_accounts));
}

Result<ws::HandshakeResult> open_stream(const auth::LoginSession& login, const Timings& timings,
                                        SessionUse& use) {
    net::WsDeclined declined;
    auto opened =
        ws::handshake(login.base_url, login.cookie_jar.to_header_string(), timings, &declined);
    if (!opened) {
        const auto why = auth::session_refusal(declined.status, declined.body);
        if (use.reused && why) use.refused = "the WebSocket upgrade answered " + *why;
        return fail(std::move(opened.error()));
    }
    if (auto accounts = require_accounts(*opened); !accounts) {
        return fail(std::move(accounts.error()));
    }
    return opened;
}

// Account switch, sleep, drain, and a new socket when the account really changed.
Result<void> select_account(auth::LoginSession& login, const std::string& target,
                            ws::HandshakeResult& session, const Timings& timings, SessionUse& use) {
    AppState& state = session.state;
    const std::optional<std::string> current = state.current_account_id();
    const bool needs_new_ws = !current || *current != target;
    print(fmt::format("[connect] Account switch: target={}, current={}, needs_new_ws={}", target,
                      debug::render(current), needs_new_ws));
    print(fmt::format("[connect] Pre-drain short locate: {} destinations, {} requests",
                      state.short_locate_destinations.size(), state.short_locates.size()));

    auto switched = auth::switch_account(login.client, login.base_url, login.csrf_token, target,
                                         login.cookie_jar);
    if (!switched) return fail(std::move(switched.error()));
    // A refused answer passes, unless it refuses a reused session: a fresh login may mend that.
    if (use.reused && *switched) {
        use.refused = "the account switch answered " + **switched;
        return fail(Error::http("the platform refused the session: " + *use.refused));
    }

    std::this_thread::sleep_for(timings.switch_pause);
    ws::set_read_timeout(*session.socket, timings.drain_read_timeout);
    ws::drain(*session.socket, state, timings.drain);
    ws::set_read_timeout(*session.socket, timings.handshake_read_timeout);
    print(fmt::format("[connect] Post-drain short locate: {} destinations, {} requests",
                      state.short_locate_destinations.size(), state.short_locates.size()));

    if (needs_new_ws) {
        auto saved_destinations = state.short_locate_destinations;
        auto saved_requests = state.short_locates;
        print(fmt::format("[connect] Saved {} destinations and {} locates before new WS",
                          saved_destinations.size(), saved_requests.size()));
        (void)session.socket->close();
        session.socket.reset();

        auto fresh = open_stream(login, timings, use);
        if (!fresh) return fail(std::move(fresh.error()));
        session = std::move(*fresh);
        AppState& renewed = session.state;
        print(fmt::format("[connect] New WS handshake: {} destinations, {} requests",
                          renewed.short_locate_destinations.size(), renewed.short_locates.size()));
        if (renewed.short_locate_destinations.empty() && !saved_destinations.empty()) {
            print_debug(fmt::format(
                "[connect] Merging {} saved short locate destinations from pre-switch WS",
                saved_destinations.size()));
            renewed.short_locate_destinations = std::move(saved_destinations);
        }
        if (renewed.short_locates.empty() && !saved_requests.empty()) {
            print_debug(
                fmt::format("[connect] Merging {} saved short locate requests from pre-switch WS",
                            saved_requests.size()));
            renewed.short_locates = std::move(saved_requests);
        }
    }
    print(fmt::format("[connect] Final short locate: {} destinations, {} requests",
                      session.state.short_locate_destinations.size(),
                      session.state.short_locates.size()));
    return {};
}

Result<void> guard_live_account(const AppState& state) {
    if (!state.current_account) return fail(Error::live_account_guard("unknown", std::nullopt));
    // paperMoney is optional, and comparing it with true rejects both false and an absent value.
    // An account passes only when it is explicitly marked as paper money.
    if (state.current_account->paperMoney != true) {
        return fail(Error::live_account_guard(state.current_account->id,
                                              state.current_account->paperMoney));
    }
    return {};
}

// Writes the missing STOCK route as user settings over the WebSocket, or over REST when
// the write fails. Returns the route it tried to set; failures only get logged.
std::string save_stock_route(const auth::LoginSession& login, const std::string& target,
                             const AppState& state, net::WebSocket& socket,
                             std::chrono::milliseconds settings_pause) {
    // The platform's default STOCK route for this account is reused if there is one; otherwise
    // SMART is set.
    const std::string route = route_for(state, target).value_or("SMART");
    // For target A1 the key is "DEFAULT_ORDER_ROUTE_A1 STOCK", with a space before STOCK.
    const std::string key = fmt::format("DEFAULT_ORDER_ROUTE_{} STOCK", target);
    print_debug(fmt::format("[connect] USER_SETTINGS missing STOCK route \u2014 setting {}={}", key,
                            route));

    // ordered_json keeps insertion order, so body is written before type:
    // {"body":{"settings":{...}},"type":"SAVE_USER_SETTINGS"}.
    nlohmann::ordered_json settings;
    settings["settings"][key] = route;
    nlohmann::ordered_json message;
    message["body"] = settings;
    message["type"] = "SAVE_USER_SETTINGS";
    // Account ids and routes come from the configuration and the platform; should one not be
    // UTF-8, it is written with replacement characters rather than throwing.
    constexpr auto kReplace = nlohmann::ordered_json::error_handler_t::replace;
    const std::string text = message.dump(-1, ' ', false, kReplace);
    print_debug(fmt::format("[ws] Writing user settings: {}", text));

    auto written = socket.write_text(text);
    if (written) {
        print_debug("[connect] Sent SAVE_USER_SETTINGS via WS for STOCK route");
        // No reply is read here; a successful write is followed only by this fixed pause.
        std::this_thread::sleep_for(settings_pause);
        return route;
    }
    print_debug(fmt::format("[connect] WS settings write failed: {} \u2014 trying REST fallback",
                            written.error().display()));
    // REST gets the settings object alone, without the body and type wrapper of the WebSocket
    // message.
    auto answer = login.client.send(
        "PUT", login.base_url + "/api/users/settings",
        auth::settings_headers(login.csrf_token, login.cookie_jar.to_header_string()),
        settings.dump(-1, ' ', false, kReplace));
    if (!answer) {
        print(fmt::format("[connect] WARNING: Could not set default stock route via REST: {}",
                          answer.error().text()));
    } else {
        print_debug(fmt::format("[connect] userSettings REST response: {}",
                                utf8::cut_chars(answer->body, 200)));
    }
    return route;
}

// Everything after the login: the WebSocket and its read window, the account switch, the
// live-account guard, the default stock route, and the session handed out.
Result<BrokerSession> establish(const Config& config, auth::LoginSession login,
                                const Timings& timings, SessionUse& use) {
    auto first = open_stream(login, timings, use);
    if (!first) return fail(std::move(first.error()));
    ws::HandshakeResult session = std::move(*first);

    const std::optional<std::string> target =
        config.account.id ? config.account.id : session.state.current_account_id();
    if (target) {
        auto selected = select_account(login, *target, session, timings, use);
        if (!selected) return fail(std::move(selected.error()));
    }

    AppState& state = session.state;
    if (!config.account.allow_live) {
        auto guarded = guard_live_account(state);
        if (!guarded) return fail(std::move(guarded.error()));
    }

    std::optional<std::string> default_stock_route;
    if (state.current_account && !state.default_routes.empty()) {
        default_stock_route = route_for(state, state.current_account->id);
    }
    print_debug(fmt::format("[connect] default_stock_route={} user_has_stock_route={}",
                            debug::render(default_stock_route), state.has_user_route()));
    if (target && !state.has_user_route()) {
        std::string route =
            save_stock_route(login, *target, state, *session.socket, timings.settings_pause);
        if (!default_stock_route) default_stock_route = std::move(route);
    }

    // The account the platform says is current, whatever was asked for: a switch it answered
    // but did not carry out, or an id it does not have, must not become the account that
    // requests name.
    std::optional<std::string> account_id = state.current_account_id();
    auto handle = std::make_shared<DxTradeHandle>(
        std::move(login.base_url), std::move(login.csrf_token), std::move(session.tracking_id),
        std::move(default_stock_route), std::move(login.client), std::move(login.cookie_jar),
        std::move(account_id), config.account.allow_live);
    return BrokerSession{std::move(state), std::move(handle),
                         std::make_unique<DxTradeStreamer>(std::move(session.socket), timings)};
}

// The session of the previous connection, on a client of its own (the old one's kept-alive
// connections may be dead).
auth::LoginSession previous_session(const DxTradeHandle& previous, const Timings& timings) {
    return auth::LoginSession{net::HttpClient(timings), previous.cookie_jar(), previous.base_url(),
                              previous.csrf_token()};
}

}  // namespace

Result<BrokerSession> connect(const Config& config, const Timings& timings) {
    return connect(config, default_credential_store(), timings);
}

Result<BrokerSession> connect(const Config& config, CredentialStore& store,
                              const Timings& timings) {
    auto login = auth::login(config.broker.base_url, store, timings);
    if (!login) return fail(std::move(login.error()));
    SessionUse fresh;
    return establish(config, std::move(*login), timings, fresh);
}

Result<BrokerSession> reconnect(const Config& config, const Timings& timings,
                                const DxTradeHandle& previous) {
    return reconnect(config, default_credential_store(), timings, previous);
}

Result<BrokerSession> reconnect(const Config& config, CredentialStore& store,
                                const Timings& timings, const DxTradeHandle& previous) {
    // The cookies never go to another origin than the one that set them.
    if (previous.base_url() != auth::trim_base_url(config.broker.base_url)) {
        return connect(config, store, timings);
    }
    print("[connect] Reusing the session of the previous connection");
    SessionUse reuse{true, std::nullopt};
    auto reused = establish(config, previous_session(previous, timings), timings, reuse);
    if (reused || !reuse.refused) return reused;
    print(fmt::format("[connect] The platform refused the session ({}): logging in again",
                      *reuse.refused));
    return connect(config, store, timings);
}

}  // namespace tarnwick::dxtrade
