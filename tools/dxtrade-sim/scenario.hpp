// A simulator scenario: how the platform answers the login page, the login and the REST
// calls, what its WebSocket sends for each account, and what it pushes on the open
// WebSockets after a given request.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tools/dxtrade-sim/faults.hpp"

namespace dxsim {

struct HttpAnswer {
    int status = 200;
    std::vector<std::string> set_cookies;
    std::string body;
};

// One scripted WebSocket frame, sent `delay_ms` after the previous one.
struct ScriptedFrame {
    int delay_ms = 0;
    std::string text;
    bool close = false;
    // Sends the trading desk's current ORDERS and POSITIONS instead of `text`.
    bool trading_snapshot = false;
};

struct Scenario {
    HttpAnswer login_page;
    HttpAnswer login_success;
    HttpAnswer login_failure;
    // Expected credentials; absent: any credentials log in.
    std::optional<std::string> username;
    std::optional<std::string> password;
    // REST answers by "METHOD /path" (query left out), in the order they are given out;
    // the last one repeats. Holds the account switch and the settings call too.
    std::map<std::string, std::vector<HttpAnswer>> rest;
    // Frames sent on every open WebSocket after a "METHOD /path" request was answered.
    std::map<std::string, std::vector<ScriptedFrame>> pushes;
    std::string current_account;
    std::optional<std::string> tracking_id;
    // Empty text frames sent this often while a WebSocket is open (0: never).
    int keepalive_ms = 0;
    std::map<std::string, std::vector<ScriptedFrame>> websocket;
    // Misbehaviour on purpose, by target.
    Faults faults;
    // The trading desk's configuration (trading_desk.hpp); null: no desk.
    nlohmann::json trading;
};

// Reads a scenario file; throws std::runtime_error with a readable text on a bad file.
Scenario load_scenario(const std::string& path);

// "len|json" for each message, the Atmosphere framing with message-length tracking.
std::string atmosphere_frame(const std::vector<nlohmann::json>& messages);

}  // namespace dxsim
