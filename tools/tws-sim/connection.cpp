/*
 * Serves one client connection: it agrees a version, accepts the start message, greets the client,
 * then reads requests one by one and answers them from the scenario and the shared book. Replies
 * are mostly lists of JSON steps, which run_steps plays either on the reading thread or, when a
 * step has a delay, on a detached one. Those threads hold a shared pointer to the connection and
 * look at closed_ before they act. Framed messages pass through send_payload, where the write
 * lock, the silence fault and the message limit apply. Streams that a client can cancel are named
 * in active_streams_, and a running step list stops once its name is gone.
 */
#include "tools/tws-sim/connection.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "tools/tws-sim/faults.hpp"
#include "tools/tws-sim/order_steps.hpp"
#include "tools/tws-sim/requests.hpp"
#include "tools/tws-sim/scenario.hpp"
#include "tools/tws-sim/server.hpp"
#include "tools/tws-sim/wire.hpp"

namespace tws_sim {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// The fallback is used unless the whole text is a number that fits an int, so "12x" doesn't pass
// as 12.
int parse_int(std::string_view text, int fallback) {
    int v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    return ec == std::errc() && end == text.data() + text.size() ? v : fallback;
}

// The steps of a map keyed by order id or symbol: the key's own, else "*", else none.
const json* steps_for(const json& by_key, const std::string& key) {
    // The result points into by_key, so by_key must outlive its use.
    if (by_key.contains(key)) return &by_key[key];
    if (by_key.contains("*")) return &by_key["*"];
    return nullptr;
}

// Tick types of live data and the delayed types that replace them.
int delayed_tick_type(int live) {
    static constexpr std::pair<int, int> kDelayed[] = {
        {0, 69}, {1, 66}, {2, 67}, {3, 70},  {4, 68},  {5, 71},  {6, 72},
        {7, 73}, {8, 74}, {9, 75}, {14, 76}, {45, 88}, {49, 90},
    };
    // A type without a delayed counterpart passes through unchanged: 1 becomes 66, but 50 stays
    // 50.
    for (const auto& [from, to] : kDelayed) {
        if (from == live) return to;
    }
    return live;
}

const json& default_connect_notices() {
    static const json notices = json::parse(R"([
        {"id": -1, "errorCode": 2104, "errorString": "Market data farm connection is OK:usfarm"},
        {"id": -1, "errorCode": 2106, "errorString": "HMDS data farm connection is OK:ushmds"},
        {"id": -1, "errorCode": 2158, "errorString": "Sec-def data farm connection is OK:secdefnj"}
    ])");
    return notices;
}

// Decides in run_steps whether a list needs a thread of its own.
bool any_delay(const json& steps) {
    for (const auto& step : steps) {
        if (step.value("delay_ms", 0) > 0) return true;
    }
    return false;
}

void sleep_ms(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

Connection::Connection(Server& server, int fd, int id)
    : server_(server), scenario_(server.scenario()), fd_(fd), id_(id) {
    // A limit on messages can come from either of two faults, and close_after_messages wins when
    // both are set. The drop applies only to connections numbered up to drop->connections, so with
    // 1 there, connection 2 stays up and a client can be seen to recover.
    const Faults& faults = scenario_.faults;
    const auto& drop = faults.link.drop_connection;
    if (faults.close_after_messages) {
        message_limit_ = faults.close_after_messages;
    } else if (drop && drop->after_messages && id_ <= drop->connections) {
        message_limit_ = drop->after_messages;
        limit_fault_ = "drop_connection";
    }
}

// The descriptor is closed only here, when the last shared pointer goes. Closing it earlier could
// let the system reuse the number while a detached thread still writes to it.
Connection::~Connection() { ::close(fd_); }

void Connection::log_event(const char* event, const json& details) {
    ordered_json line;
    // The line is an ordered_json, so "conn" and "event" come first in the log, ahead of the
    // details.
    line["conn"] = id_;
    line["event"] = event;
    for (const auto& [key, value] : details.items()) line[key] = value;
    server_.log().write(line);
}

// Runs the connection from start to end on the calling thread. The cleanup below is reached after
// a failed handshake too, and both close() and release() do nothing the second time, so a fault
// may already have called them.
void Connection::serve() {
    if (handshake()) {
        while (!closed_) {
            // Besides the client leaving, a close() from another thread ends this read, because it
            // shuts the socket down.
            auto payload = read_payload(fd_);
            if (!payload) break;
            server_.touch();
            handle(split_fields(*payload));
        }
    }
    close();
    release();
    log_event("disconnected", json::object());
}

void Connection::release() {
    // The exchange lets only one caller through, since a timed drop, the message limit and serve()
    // can all get here. Without established_, a connection refused in the handshake would be
    // reported as ended though it was never reported as opened.
    if (established_ && !released_.exchange(true)) server_.api_connection_ended(client_id_);
}

// Logs the request as decoded for the agreed version and hands the result back, so the callers
// don't decode it twice.
ordered_json Connection::log_request(const std::vector<std::string>& fields) {
    auto decoded = decode_request(fields, sv_);
    ordered_json line;
    line["conn"] = id_;
    for (const auto& [key, value] : decoded.items()) line[key] = value;
    server_.log().write(line);
    return decoded;
}

namespace {

// "v<min>..<max>", or "v<n>", optionally followed by " <connect options>"; {0, 0} when
// unreadable.
std::pair<int, int> version_range(const std::string& hello) {
    // Connect options after the first space are cut off, so "v100..176 x" gives {100, 176} and
    // "v151" gives {151, 151}. A bound that can't be read becomes 0, which negotiate_version turns
    // down.
    const std::string range = hello.substr(0, hello.find(' '));
    if (range.size() <= 1 || range[0] != 'v') return {0, 0};
    const auto dots = range.find("..");
    if (dots == std::string::npos) {
        const int version = parse_int(std::string_view(range).substr(1), 0);
        return {version, version};
    }
    return {parse_int(std::string_view(range).substr(1, dots - 1), 0),
            parse_int(std::string_view(range).substr(dots + 2), 0)};
}

}  // namespace

// The stages run in the order a client goes through them, and each fault is placed at the stage it
// disturbs. False means the connection is over, and serve() then closes it.
bool Connection::handshake() {
    if (!negotiate_version()) return false;
    const Faults& faults = scenario_.faults;
    if (faults.stall || faults.garbage) {
        log_event("fault", {{"fault", faults.stall ? "stall" : "garbage"}});
        if (!faults.stall) write_all(fd_, *faults.garbage);
        // Returning at once would make serve() shut the socket, and the client would see a closed
        // connection instead of one that hangs.
        wait_for_the_client_to_leave(fd_);
        return false;
    }
    if (faults.trickle_ms > 0)
        log_event("fault", {{"fault", "trickle_ms"}, {"ms", faults.trickle_ms}});
    if (scenario_.handshake_close == HandshakeClose::AfterHello) {
        log_event("closing_during_handshake", {{"stage", "after_hello"}});
        return false;
    }
    if (!send_payload(handshake_reply_payload(sv_, scenario_.connection_time))) return false;
    if (!accept_start_api()) return false;
    // Set before the greeting, because the greeting itself may use up the message limit, and
    // release() reports the end only for an established connection.
    established_ = true;
    server_.api_connection_opened();
    greet();
    // Started after the greeting, so the delays of the link faults count from there.
    start_link_faults();
    return true;
}

bool Connection::negotiate_version() {
    char prefix[4];
    // The prefix holds a zero byte, hence memcmp over four bytes instead of a string comparison.
    if (!read_exact(fd_, prefix, 4) || std::memcmp(prefix, "API\0", 4) != 0) {
        log_event("bad_hello", json::object());
        return false;
    }
    auto hello = read_payload(fd_);
    if (!hello) return false;
    server_.touch();
    const auto [min_version, max_version] = version_range(*hello);
    // The highest version both sides know: a server at 176 and a client offering 100..187 settle
    // on 176, while a client offering 100..150 gets 150. Later decoding and encoding use this
    // value.
    sv_ = std::min(scenario_.server_version, max_version);
    log_event("handshake", {{"versions", *hello},
                            {"min", min_version},
                            {"max", max_version},
                            {"server_version", sv_}});
    // A minimum of 0 or less means the hello was unreadable. The second test catches a client
    // whose lowest version is above the server's, such as 180..187 against 176.
    if (min_version <= 0 || sv_ < min_version) {
        log_event("unsupported_versions", json::object());
        return false;
    }
    return true;
}

// Reads the one message that must follow the version reply, and refuses the client ids the
// scenario lists or the server still holds as in use.
bool Connection::accept_start_api() {
    auto start = read_payload(fd_);
    if (!start) return false;
    server_.touch();
    auto fields = split_fields(*start);
    // Logged before the checks, so the log shows the message even when the connection is then
    // refused.
    auto decoded = log_request(fields);
    if (scenario_.handshake_close == HandshakeClose::AfterStartApi) {
        log_event("closing_during_handshake", {{"stage", "after_start_api"}});
        return false;
    }
    if (decoded["msg_id"] != 71) {
        log_event("expected_start_api", json::object());
        return false;
    }
    client_id_ = parse_int(decoded["fields"].value("clientId", std::string()), 0);
    const bool listed = scenario_.rejected_client_ids.contains(client_id_);
    // The server is asked only about ids that aren't listed, and "listed" later tells the log
    // which of the two reasons applied.
    if (listed || server_.refuse_as_in_use(client_id_)) {
        send(MessageKind::Error,
             {{"id", -1},
              {"errorCode", 326},
              {"errorString",
               "Unable to connect as the client id is already in use. Retry with a unique "
               "client id."}});
        json details = {{"client_id", client_id_}};
        if (!listed) details["fault"] = "in_use_after_drop";
        log_event("rejected_client_id", details);
        return false;
    }
    return true;
}

void Connection::greet() {
    json accounts = {{"accountsList", scenario_.accounts_text}};
    // Worked out before either message is sent, so a next_valid_id_behind fault is logged ahead of
    // both.
    json next_id = {{"orderId", next_valid_id()}};
    if (scenario_.next_id_first) {
        send(MessageKind::NextValidId, next_id);
        send(MessageKind::ManagedAccounts, accounts);
    } else {
        send(MessageKind::ManagedAccounts, accounts);
        send(MessageKind::NextValidId, next_id);
    }
    const json& doc = *scenario_.doc;
    // A list in the scenario replaces the default notices completely, so an empty one sends none.
    const json& notices =
        doc.contains("connect_notices") ? doc["connect_notices"] : default_connect_notices();
    for (const auto& notice : notices) send(MessageKind::Error, notice);
    misbehave_after_connect();
    if (doc.contains("after_connect")) run_steps(doc["after_connect"]);
}

void Connection::misbehave_after_connect() {
    const Faults& faults = scenario_.faults;
    if (faults.garbage_message) {
        log_event("fault", {{"fault", "garbage_message"}});
        // Goes through send_payload, so it is framed like other messages and counts towards the
        // message limit.
        send_payload(*faults.garbage_message);
    }
    if (faults.oversized_bytes) {
        log_event("fault", {{"fault", "oversized_bytes"}, {"bytes", *faults.oversized_bytes}});
        // These bytes bypass send_payload, so the lock and the closed_ check are repeated here.
        // Without the lock they could land in the middle of a message from another thread.
        std::lock_guard lock(write_mutex_);
        if (!closed_) write_all(fd_, oversized_message(*faults.oversized_bytes));
    }
}

// The action is a plain function pointer, so the lambdas passed in can't capture anything and
// reach their settings through the Connection argument. The thread's shared pointer keeps the
// object alive during the sleep, which requires the connection to be owned by a shared_ptr.
void Connection::after(int ms, void (*act)(Connection&)) {
    std::thread([self = shared_from_this(), ms, act] {
        sleep_ms(ms);
        if (!self->closed_) act(*self);
    }).detach();
}

// Arms the faults that depend on time; the drop after a number of messages is set up in the
// constructor. Each fault has its own thread, so the reader keeps answering meanwhile.
void Connection::start_link_faults() {
    const LinkFaults& link = scenario_.faults.link;
    if (const auto& drop = link.drop_connection;
        drop && drop->after_ms && id_ <= drop->connections) {
        after(*drop->after_ms, [](Connection& c) {
            c.log_event("fault",
                        {{"fault", "drop_connection"},
                         {"after_ms", *c.scenario_.faults.link.drop_connection->after_ms}});
            // TWS has not noticed yet: the client id is held before the socket goes.
            c.release();
            c.close();
        });
    }
    if (const auto& silence = link.go_silent; silence && id_ <= silence->connections) {
        after(silence->after_ms, [](Connection& c) {
            c.log_event("fault", {{"fault", "go_silent"},
                                  {"after_ms", c.scenario_.faults.link.go_silent->after_ms}});
            // The socket stays open and requests are still read, logged and applied to the book,
            // but send_payload no longer writes anything.
            c.silent_ = true;
        });
    }
    if (link.system_notices.empty()) return;
    std::thread([self = shared_from_this(), &notices = link.system_notices] {
        for (const SystemNotice& notice : notices) {
            // The delays add up: notices with 100 and 200 ms go out at about 100 and 300 ms.
            sleep_ms(notice.delay_ms);
            if (self->closed_ || self->silent_) return;
            self->log_event("fault", {{"fault", "system_notice"}, {"errorCode", notice.code}});
            self->send(MessageKind::Error,
                       {{"id", -1}, {"errorCode", notice.code}, {"errorString", notice.text}});
        }
    }).detach();
}

// Logs the request, then looks for a scripted reply before the built-in ones. A scripted reply
// returns before the switch, so the built-in side effects don't happen either: a scripted
// positions request doesn't set positions_active_, and a scripted order doesn't record its id.
void Connection::handle(const std::vector<std::string>& fields) {
    auto decoded = log_request(fields);
    const ordered_json& named = decoded["fields"];
    auto field = [&named](const char* name) { return named.value(name, std::string()); };
    const json& doc = *scenario_.doc;
    if (auto it = doc.find("on_request"); it != doc.end()) {
        // A scripted reply replaces the built-in one for this kind of request.
        auto steps = it->find(decoded["request"].get<std::string>());
        if (steps != it->end()) {
            run_steps(substitute(*steps, named));
            return;
        }
    }
    switch (decoded["msg_id"].get<int>()) {
        case 17:
            send(MessageKind::ManagedAccounts, {{"accountsList", scenario_.accounts_text}});
            break;
        case 8:
            send(MessageKind::NextValidId, {{"orderId", next_valid_id()}});
            break;
        case 61:
            // From here on a fill_position step also pushes the changed row to this client, until
            // message 64 clears the flag.
            positions_active_ = true;
            reply_positions();
            break;
        case 64:
            positions_active_ = false;
            break;
        case 59:
            // An unreadable type counts as 1, live. The value is read when a subscription starts,
            // so streams already running don't change.
            market_data_type_ = parse_int(field("marketDataType"), 1);
            break;
        case 1:
            start_market_data(field("reqId"), field("symbol"), field("snapshot") == "1");
            break;
        case 2:
            cancel_market_data(field("reqId"));
            break;
        case 5:
        // Both requests get the same answer, as the book is shared by all connections and doesn't
        // record which one placed an order.
        case 16:
            reply_open_orders();
            break;
        case 7:
            reply_executions(named);
            break;
        case 49:
            send(MessageKind::CurrentTime,
                 {{"time", std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count()}});
            break;
        case 62:
            reply_account_summary(field("reqId"));
            break;
        case 92:
            start_pnl(field("reqId"));
            break;
        case 93:
            deactivate("pnl:" + field("reqId"));
            break;
        case 81:
            reply_matching_symbols(field("reqId"), field("pattern"));
            break;
        case 9:
            reply_contract_details(field("reqId"), field("symbol"));
            break;
        case 3:
            reply_place_order(named);
            break;
        case 4:
            reply_cancel_order(named);
            break;
        default:
            // cancelPositions, cancelAccountSummary and anything unknown get no reply.
            break;
    }
}

// The lock covers the checks, the write and the count, so messages from several threads don't mix
// and the limit is exact. False means that nothing more can be sent or that the write failed.
bool Connection::send_payload(const std::string& payload) {
    std::lock_guard lock(write_mutex_);
    if (closed_) return false;
    // A silent TWS writes nothing, and its client cannot tell a message is missing.
    if (silent_) return true;
    server_.touch();
    const auto& limit = message_limit_;
    // Matters for a limit of 0, where the connection ends before its first message; larger limits
    // close it below.
    if (limit && messages_sent_ >= *limit) {
        close_locked();
        return false;
    }
    const bool sent = write_message(fd_, scenario_.faults, frame(payload));
    // With a limit of 3 the third message is still written in full and then the connection ends.
    // The client id is released before the socket closes, so a client that reconnects at once
    // meets the state after the drop. close() would wait for the lock already held here, hence
    // close_locked().
    if (limit && ++messages_sent_ == *limit) {
        log_event("fault", {{"fault", limit_fault_}, {"messages", *limit}});
        release();
        close_locked();
    }
    return sent;
}

bool Connection::send(MessageKind kind, const json& values) {
    // An errorTime given by the scenario is kept; otherwise the current time in milliseconds is
    // added to a copy.
    if (kind == MessageKind::Error && !values.contains("errorTime")) {
        // The platform stamps its notices with the time they were raised.
        json stamped = values;
        stamped["errorTime"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
        return send_payload(payload_of(encode(kind, stamped, sv_)));
    }
    return send_payload(payload_of(encode(kind, values, sv_)));
}

void Connection::close() {
    std::lock_guard lock(write_mutex_);
    close_locked();
}

// The caller must hold write_mutex_, so the socket isn't shut down halfway through another
// thread's message. Only the first call has an effect.
void Connection::close_locked() {
    if (closed_.exchange(true)) return;
    // Wakes the reader; the descriptor itself is closed when the last owner lets go.
    ::shutdown(fd_, SHUT_RDWR);
}

// Carries out one step by its "type", which has to be present. "close", "raw" and "fill_position"
// are handled here, other names must be message kinds, and an unknown name does nothing.
void Connection::run_step(const json& step) {
    auto type = step["type"].get<std::string>();
    if (type == "close") {
        log_event("closing", {{"reason", "scenario"}});
        close();
    } else if (type == "raw") {
        std::vector<std::string> texts;
        for (const auto& f : step["fields"]) texts.push_back(wire_text(f));
        // Raw fields go out as given and the book isn't told, so an order sent this way won't show
        // up in a later request.
        send_payload(join_fields(texts));
    } else if (type == "fill_position") {
        json row = server_.book().apply_fill(step);
        // The book changes in either case; only the push depends on the client having asked for
        // positions.
        if (positions_active_) send(MessageKind::Position, row);
    } else if (auto kind = kind_from_name(type)) {
        // The book follows what TWS said about its orders.
        if (*kind == MessageKind::OpenOrder) server_.book().record_open_order(step);
        if (*kind == MessageKind::OrderStatus) server_.book().record_status(step);
        if (*kind == MessageKind::ExecDetails) server_.book().record_execution(step);
        // Sent after the book was updated, so a client that reacts to the message with a new
        // request already finds the change there.
        send(*kind, step);
        // A finished snapshot is forgotten: a cancel for it draws error 300, as with TWS.
        if (*kind == MessageKind::TickSnapshotEnd) deactivate("mkt:" + wire_text(step["reqId"]));
    }
}

// Plays the steps in order until they end, the connection closes or the named stream is cancelled.
// An empty stream name means the list can't be cancelled. The lambda holds its own copy of the
// steps, because the caller's list may be gone before a delayed run finishes.
void Connection::run_steps(const json& steps, const std::string& stream) {
    auto run = [self = shared_from_this(), steps, stream] {
        for (const auto& step : steps) {
            sleep_ms(step.value("delay_ms", 0));
            // Checked after the sleep, so a cancel that arrives during the delay still stops the
            // step.
            if (self->closed_ || (!stream.empty() && !self->active(stream))) break;
            self->run_step(step);
        }
    };
    // A single delay moves the whole list to a thread, which keeps its order and leaves the reader
    // free to take a cancel. Such a list may interleave with replies to later requests.
    if (any_delay(steps)) {
        std::thread(std::move(run)).detach();
    } else {
        // Without delays the list is finished before the next request is read.
        run();
    }
}

bool Connection::active(const std::string& stream) {
    std::lock_guard lock(streams_mutex_);
    return active_streams_.contains(stream);
}

// Returns whether the stream was still running, which cancel_market_data uses to choose between
// silence and an error.
bool Connection::deactivate(const std::string& stream) {
    std::lock_guard lock(streams_mutex_);
    return active_streams_.erase(stream) > 0;
}

// Builds the reply from the rows as they are now, so a fill during a slow reply doesn't change the
// rows still to come. The delay precedes each row and the end marker: three rows at 50 ms finish
// after about 200 ms.
void Connection::reply_positions() {
    json steps = json::array();
    for (const auto& row : server_.book().positions()) {
        json step = row;
        step["type"] = "position";
        step["delay_ms"] = scenario_.position_row_delay_ms;
        steps.push_back(std::move(step));
    }
    steps.push_back({{"type", "position_end"}, {"delay_ms", scenario_.position_row_delay_ms}});
    // The list always has the end marker, so a size above 1 means there is a row to keep. Without
    // rows the marker itself is erased and only the close is left.
    if (scenario_.faults.drop_in_snapshot == Snapshot::Positions) {
        // The first row, then the connection ends before the end marker.
        steps.erase(steps.begin() + (steps.size() > 1 ? 1 : 0), steps.end());
        log_event("fault", {{"fault", "drop_in_snapshot"}, {"snapshot", "positions"}});
        steps.push_back({{"type", "close"}});
    }
    run_steps(steps);
}

void Connection::reply_open_orders() {
    for (const auto& entry : server_.book().open_orders()) {
        const json& order = entry["order"];
        // An entry without a status yields null here, and then only the order is sent.
        json status = entry.value("status", json());
        // A scenario may leave the order id out of the status, as it already stands in the order
        // next to it.
        if (status.is_object() && !status.contains("orderId") && order.contains("orderId")) {
            status["orderId"] = order["orderId"];
        }
        bool status_first = entry.value("status_first", false);
        if (status_first && status.is_object()) send(MessageKind::OrderStatus, status);
        send(MessageKind::OpenOrder, order);
        if (!status_first && status.is_object()) send(MessageKind::OrderStatus, status);
        // With an empty book the loop never runs, and the connection closes below without having
        // sent an order.
        if (scenario_.faults.drop_in_snapshot == Snapshot::OpenOrders) break;
    }
    if (scenario_.faults.drop_in_snapshot == Snapshot::OpenOrders) {
        // The first order, then the connection ends before the end marker.
        log_event("fault", {{"fault", "drop_in_snapshot"}, {"snapshot", "open_orders"}});
        close();
        return;
    }
    send(MessageKind::OpenOrderEnd, json::object());
}

void Connection::reply_account_summary(const std::string& req_id) {
    const json& doc = *scenario_.doc;
    for (const auto& row : doc.value("account_summary", json::array())) {
        json values = row;
        values["reqId"] = req_id;
        send(MessageKind::AccountSummary, values);
    }
    // Sent even when the scenario has no rows, so the client isn't left waiting.
    send(MessageKind::AccountSummaryEnd, {{"reqId", req_id}});
}

void Connection::start_pnl(const std::string& req_id) {
    const std::string stream = "pnl:" + req_id;
    {
        // Registered before the steps run, as run_steps would otherwise find the stream inactive
        // and stop at once. The block ends the lock first, because active() takes the same mutex.
        std::lock_guard lock(streams_mutex_);
        active_streams_.insert(stream);
    }
    json steps = json::array();
    for (json update : scenario_.doc->value("pnl", json::array())) {
        update["type"] = "pnl";
        update["reqId"] = req_id;
        steps.push_back(std::move(update));
    }
    run_steps(steps, stream);
}

void Connection::reply_executions(const ordered_json& request) {
    const std::string req_id = request.value("reqId", std::string());
    // Empty filter fields let everything through. The rows come from the shared book, so
    // executions sent on other connections, or made while no client was there, are included.
    for (json execution : server_.book().executions(request.value("time", std::string()),
                                                    request.value("acctCode", std::string()),
                                                    request.value("symbol", std::string()))) {
        execution["reqId"] = req_id;
        send(MessageKind::ExecDetails, execution);
        // Follows its own execution and is tied to it by execId.
        send(MessageKind::CommissionReport, {{"execId", execution.value("execId", json(""))}});
    }
    send(MessageKind::ExecDetailsEnd, {{"reqId", req_id}});
}

// The fault needs an open order to count back from: with 12 as the highest and 3 behind, the
// client is given 9. With no open orders the regular id is used.
int Connection::next_valid_id() {
    Book& book = server_.book();
    if (const auto behind = scenario_.faults.next_valid_id_behind) {
        if (const auto highest = book.highest_order_id()) {
            log_event("fault", {{"fault", "next_valid_id_behind"}, {"behind", *behind}});
            return *highest - *behind;
        }
    }
    return book.next_valid_id(scenario_.next_valid_id);
}

// Records the order id, then plays a single list: steps about another order first, if a fault asks
// for them, and then the replies to this order.
void Connection::reply_place_order(const ordered_json& request) {
    // Comes before the faults, so the id counts as used even when the connection drops without an
    // answer.
    server_.book().record_placed_id(request.value("orderId", std::string()));
    const Faults& faults = scenario_.faults;
    if (faults.drop_after_place_order) {
        // TWS took the order, then the connection went away before any answer.
        server_.book().record_open_order(working_order(request));
        // Must follow record_open_order, since the book ignores a status for an order it doesn't
        // hold. After reconnecting, the client finds the order in the open orders.
        server_.book().record_status(working_status(request));
        log_event("fault", {{"fault", "drop_after_place_order"}});
        close();
        return;
    }
    json steps = other_order_steps(faults, request);
    if (faults.reject_other_order) {
        log_event("fault",
                  {{"fault", "reject_other_order"}, {"order_id", *faults.reject_other_order}});
    }
    if (faults.fill_other_order) {
        log_event("fault", {{"fault", "fill_other_order"}, {"order_id", *faults.fill_other_order}});
    }
    const json& doc = *scenario_.doc;
    // The default replies apply only when the scenario has no on_place_order at all. If it has one
    // without the symbol or "*", the order gets no reply of its own.
    const json* own = &default_place_order_replies();
    if (auto it = doc.find("on_place_order"); it != doc.end()) {
        // A list answers every order; an object answers by symbol (or "*"), nothing else.
        static const json none = json::array();
        const json* by_symbol =
            it->is_object() ? steps_for(*it, request.value("symbol", std::string())) : &*it;
        own = by_symbol ? by_symbol : &none;
    }
    // substitute is given the request along with the scripted steps, while the steps for the other
    // order were already built from it above.
    for (const auto& step : substitute(*own, request)) steps.push_back(step);
    run_steps(steps);
}

// Chooses the reply in this order: the unconfirmed_cancels fault, the scenario's steps for this
// order id or "*", then the default.
void Connection::reply_cancel_order(const ordered_json& request) {
    const std::string order_id = request.value("orderId", std::string());
    if (scenario_.faults.unconfirmed_cancels) {
        log_event("fault", {{"fault", "unconfirmed_cancels"}, {"order_id", order_id}});
        run_steps(substitute(unconfirmed_cancel_steps(), request));
        return;
    }
    const json& doc = *scenario_.doc;
    if (auto it = doc.find("on_cancel_order"); it != doc.end()) {
        // When neither key is there, the default reply below is used, unlike in reply_place_order,
        // where a missing symbol means silence.
        if (const json* steps = steps_for(*it, order_id)) {
            run_steps(substitute(*steps, request));
            return;
        }
    }
    // A copy, because a step may be inserted below and the defaults are used again for other
    // cancels.
    json steps = default_cancel_replies();
    // An order the book knows is reported once more, cancelled, before its status.
    if (auto order = server_.book().open_order(order_id)) {
        (*order)["type"] = "open_order";
        (*order)["status"] = "Cancelled";
        // When run_step plays this step, the final status Cancelled makes record_open_order take
        // the order out of the book.
        steps.insert(steps.begin(), std::move(*order));
    }
    run_steps(substitute(steps, request));
}

// Refusals come first: an unknown symbol, then the scenario's market-data setting against the type
// the client chose. Only after these is the stream registered, so cancelling a refused request
// draws error 300.
void Connection::start_market_data(const std::string& req_id, const std::string& symbol,
                                   bool snapshot) {
    const json& quotes = scenario_.doc->value("quotes", json::object());
    if (!quotes.contains(symbol)) {
        send(MessageKind::Error,
             {{"id", req_id},
              {"errorCode", 200},
              {"errorString", "No security definition has been found for the request"}});
        return;
    }
    const bool delayed_asked = market_data_type_ >= 3;
    // A scenario with live data passes whatever type was chosen. Otherwise a client that hasn't
    // asked for type 3 or above is refused here with 354, and one that has goes on to the next
    // check.
    if (scenario_.market_data != MarketData::Live && !delayed_asked) {
        send(MessageKind::Error, {{"id", req_id},
                                  {"errorCode", 354},
                                  {"errorString",
                                   "Requested market data is not subscribed. Delayed market "
                                   "data is available."}});
        return;
    }
    if (scenario_.market_data == MarketData::None) {
        send(MessageKind::Error, {{"id", req_id},
                                  {"errorCode", 10168},
                                  {"errorString",
                                   "Requested market data is not subscribed. Delayed market "
                                   "data is not enabled."}});
        return;
    }
    const bool delayed = scenario_.market_data == MarketData::Delayed;
    const std::string stream = "mkt:" + req_id;
    {
        // Registered before the first message, so a cancel or the end of a snapshot finds the
        // stream to remove.
        std::lock_guard lock(streams_mutex_);
        active_streams_.insert(stream);
    }
    // Reports what is really delivered: a client that chose type 3 still gets 1 when the scenario
    // is live.
    send(MessageKind::MarketDataType, {{"reqId", req_id}, {"marketDataType", delayed ? 3 : 1}});
    if (delayed) {
        send(MessageKind::Error, {{"id", req_id},
                                  {"errorCode", 10167},
                                  {"errorString",
                                   "Requested market data is not subscribed. Displaying delayed "
                                   "market data."}});
    }
    json steps = json::array();
    for (json step : quotes[symbol]) {
        if (step.value("type", "") == "error") {
            // Errors carry the request id under "id", and one given by the scenario is kept, so a
            // step can report on something else. Other steps always get this request's id.
            if (!step.contains("id")) step["id"] = req_id;
        } else {
            step["reqId"] = req_id;
            if (delayed && step.contains("tickType")) {
                // The scenario lists quotes with live tick types, so one list serves both modes:
                // tick type 1 goes out as 66 when the data is delayed.
                step["tickType"] = delayed_tick_type(parse_int(wire_text(step["tickType"]), -1));
            }
        }
        steps.push_back(std::move(step));
    }
    // Placed last, because run_step forgets the stream on sending it and steps after it would not
    // run.
    if (snapshot) steps.push_back({{"type", "tick_snapshot_end"}, {"reqId", req_id}});
    run_steps(steps, stream);
}

void Connection::cancel_market_data(const std::string& req_id) {
    // A running stream ends without a message. A second cancel finds nothing to remove and gets
    // the error.
    if (deactivate("mkt:" + req_id)) return;
    send(MessageKind::Error, {{"id", req_id},
                              {"errorCode", 300},
                              {"errorString", "Can't find EId with tickerId:" + req_id}});
}

// The pattern must match a key exactly; there is no prefix search. Failing that, "*" answers, and
// failing that an empty list is sent, so the client gets a reply in each case.
void Connection::reply_matching_symbols(const std::string& req_id, const std::string& pattern) {
    const json& samples = scenario_.doc->value("symbol_samples", json::object());
    json descriptions = json::array();
    if (samples.contains(pattern)) {
        descriptions = samples[pattern];
    } else if (samples.contains("*")) {
        descriptions = samples["*"];
    }
    send(MessageKind::SymbolSamples, {{"reqId", req_id}, {"descriptions", descriptions}});
}

void Connection::reply_contract_details(const std::string& req_id, const std::string& symbol) {
    const json& details = scenario_.doc->value("contract_details", json::object());
    // An empty list is treated like an unknown symbol, so a scenario can name a symbol and still
    // have it refused.
    if (!details.contains(symbol) || details[symbol].empty()) {
        send(MessageKind::Error,
             {{"id", req_id},
              {"errorCode", 200},
              {"errorString", "No security definition has been found for the request"}});
        return;
    }
    // One symbol may have several contracts; each goes out as its own message under the same
    // request id, and the end marker closes the set.
    for (const auto& contract : details[symbol]) {
        json values = contract;
        values["reqId"] = req_id;
        if (!values.contains("symbol")) values["symbol"] = symbol;
        send(MessageKind::ContractData, values);
    }
    send(MessageKind::ContractDataEnd, {{"reqId", req_id}});
}

}  // namespace tws_sim
