/*
 * Turns a scenario's JSON into the Scenario the simulator runs from, laying whatever the file
 * gives over built-in defaults. Answers go through read_answer, which replaces only the members
 * written, and scripted frames through read_frames, which also frames messages for the wire. The
 * order inside load_scenario matters: the default REST answers must stand before the overrides
 * that fall back on them, and the current account must be read before the trading configuration
 * borrows it.
 */
#include "tools/dxtrade-sim/scenario.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace dxsim {

namespace {

// A string is sent exactly as written, so a scenario can answer with HTML or broken JSON; other
// values are serialized, a JSON null becoming the text "null".
std::string body_text(const nlohmann::json& body) {
    return body.is_string() ? body.get<std::string>() : body.dump();
}

// `written`: the scenario's object for one answer; its members replace those of `answer`.
HttpAnswer read_answer(const nlohmann::json& written, HttpAnswer answer) {
    // Anything but an object leaves the defaults whole.
    if (!written.is_object()) return answer;
    answer.status = written.value("status", answer.status);
    if (written.contains("set_cookies")) {
        answer.set_cookies = written.at("set_cookies").get<std::vector<std::string>>();
    }
    if (written.contains("body")) answer.body = body_text(written.at("body"));
    return answer;
}

// One answer, or a list of answers given out in order.
std::vector<HttpAnswer> read_answers(const nlohmann::json& written, const HttpAnswer& fallback) {
    std::vector<HttpAnswer> answers;
    if (written.is_array()) {
        for (const auto& one : written) answers.push_back(read_answer(one, fallback));
    }
    // An empty list lands here too and yields the fallback, so the result holds at least one
    // answer. The call to front() in load_scenario relies on that.
    if (answers.empty()) answers.push_back(read_answer(written, fallback));
    return answers;
}

// The platform's REST calls and what they answer unless the scenario says otherwise.
std::map<std::string, std::vector<HttpAnswer>> default_rest_answers() {
    const HttpAnswer empty_object{200, {}, "{}"};
    std::map<std::string, std::vector<HttpAnswer>> rest;
    for (const char* call :
         {"POST /api/prospectiveMetrics/orders/single", "POST /api/orders/single",
          "DELETE /api/orders/cancel", "POST /api/positions/close", "GET /api/instruments/info",
          "PUT /api/instruments/subscribeInstrumentSymbols", "PUT /api/marketdata",
          "PUT /api/marketdepth", "PUT /api/timeandsale", "POST /api/orders/historyToOrders",
          "POST /api/shortlocate/issue", "POST /api/shortlocate/accept",
          "POST /api/shortlocate/decline", "PUT /api/users/settings"}) {
        rest[call] = {empty_object};
    }
    rest["GET /api/suggest/multiasset"] = {{200, {}, R"({"root":{"suggests":[]}})"}};
    rest["POST /api/accounts/switch"] = {{200, {"SWITCHED=1; Path=/"}, ""}};
    return rest;
}

// A frame with "repeat": N is played N times, each after its delay (a quote feed that keeps
// ticking, for example).
void append_repeated(std::vector<ScriptedFrame>& frames, ScriptedFrame frame, int times) {
    if (times < 1) throw std::runtime_error("\"repeat\" must be at least 1");
    // With "repeat": 3 this loop adds two copies and the line below moves the original in as the
    // third.
    for (int i = 1; i < times; ++i) frames.push_back(frame);
    frames.push_back(std::move(frame));
}

std::vector<ScriptedFrame> read_frames(const nlohmann::json& frames) {
    std::vector<ScriptedFrame> out;
    for (const auto& f : frames) {
        ScriptedFrame frame;
        frame.delay_ms = f.value("delay_ms", 0);
        // "messages" wins over "raw". With neither, the text stays empty, which suits a frame that
        // only closes or only asks for a trading snapshot.
        if (f.contains("messages")) {
            frame.text = atmosphere_frame(f.at("messages").get<std::vector<nlohmann::json>>());
        } else if (f.contains("raw")) {
            frame.text = f.at("raw").get<std::string>();
        }
        frame.close = f.value("close", false);
        frame.trading_snapshot = f.value("trading_snapshot", false);
        append_repeated(out, std::move(frame), f.value("repeat", 1));
    }
    return out;
}

}  // namespace

std::string atmosphere_frame(const std::vector<nlohmann::json>& messages) {
    std::string text;
    for (const auto& message : messages) {
        const std::string json = message.dump();
        // The length counts the bytes of the serialized UTF-8, not characters: {"a":1} becomes
        // 7|{"a":1}, and messages follow each other without a separator.
        text += std::to_string(json.size()) + "|" + json;
    }
    return text;
}

Scenario load_scenario(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open scenario " + path);
    std::stringstream text;
    text << in.rdbuf();
    const auto root = nlohmann::json::parse(text.str());

    Scenario s;
    const auto page = root.value("login_page", nlohmann::json::object());
    s.login_page = read_answer(page, {200, {"JSESSIONID=page-session; Path=/; HttpOnly"}, ""});
    // "csrf" takes effect only in this generated page; a scenario with its own body has to put the
    // token there itself. The value goes into the attribute unescaped.
    if (!page.contains("body")) {
        s.login_page.body = "<!DOCTYPE html><html><head><meta name=\"csrf\" content=\"" +
                            page.value("csrf", std::string("sim-csrf-token")) +
                            "\"><title>Login</title></head><body>Sign in</body></html>";
    }
    const auto login = root.value("login", nlohmann::json::object());
    s.login_success = read_answer(login, {200,
                                          {"JSESSIONID=live-session; Path=/; HttpOnly",
                                           "DXT_TOKEN=sim-token; Path=/; Secure"},
                                          R"({"loginInfoTO":{"successful":true}})"});
    // The failure answer is nested inside "login" but starts from its own defaults, so a status or
    // cookies written for the successful login do not carry over.
    s.login_failure = read_answer(
        login.value("failure", nlohmann::json::object()),
        {200, {}, R"({"loginInfoTO":{"successful":false,"reason":"INVALID_CREDENTIALS"}})"});
    if (login.contains("username")) s.username = login.at("username").get<std::string>();
    if (login.contains("password")) s.password = login.at("password").get<std::string>();
    s.rest = default_rest_answers();
    auto override_rest = [&s](const std::string& call, const nlohmann::json& answers) {
        // The first answer already held for the call is the fallback for each new one, so a
        // "switch" that writes only a status keeps the default cookie. Since C++17 the right side
        // of an assignment is evaluated first; otherwise rest[call] could create an empty list
        // before count() looks, and front() would read from nothing.
        s.rest[call] = read_answers(
            answers, s.rest.count(call) ? s.rest[call].front() : HttpAnswer{200, {}, "{}"});
    };
    if (root.contains("switch")) override_rest("POST /api/accounts/switch", root.at("switch"));
    if (root.contains("settings")) override_rest("PUT /api/users/settings", root.at("settings"));
    if (root.contains("rest")) {
        // Runs after "switch" and "settings", so an entry here for the same call replaces their
        // list and inherits from its first answer.
        for (const auto& [call, answers] : root.at("rest").items()) override_rest(call, answers);
    }
    if (root.contains("push")) {
        for (const auto& [call, frames] : root.at("push").items()) {
            s.pushes[call] = read_frames(frames);
        }
    }
    s.current_account = root.value("current_account", std::string());
    if (root.contains("tracking_id")) s.tracking_id = root.at("tracking_id").get<std::string>();
    s.keepalive_ms = root.value("keepalive_ms", 0);
    if (root.contains("websocket")) {
        for (const auto& [account, frames] : root.at("websocket").items()) {
            s.websocket[account] = read_frames(frames);
        }
    }
    if (root.contains("faults")) s.faults = read_faults(root.at("faults"));
    if (root.contains("trading")) {
        s.trading = root.at("trading");
        if (!s.trading.is_object()) throw std::runtime_error("\"trading\" must be an object");
        // The desk's messages carry this account, so it follows the scenario's current account
        // unless written out. Without "trading" the value stays null and the desk is disabled.
        if (!s.trading.contains("account")) s.trading["account"] = s.current_account;
    }
    return s;
}

}  // namespace dxsim
