// Faults on purpose: the scenario's "faults" section makes one HTTP call or the WebSocket
// misbehave — say nothing, cut the connection after some bytes, frames or milliseconds (every
// other connection too), go silent, send a close frame and never finish the handshake, forget
// the session, answer one byte at a time or late, send garbage, answer with a chosen status or
// a redirect, send an oversized message, carry a request out whatever the answer says (or not
// at all), report another order in the same symbol.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace dxsim {

// How the platform refuses a session it has forgotten, until the next successful login.
struct SessionRefusal {
    // 401 or 403; 200 with the login page.
    int status = 401;
    // The login page served instead of data.
    bool login_page = false;
};

struct Fault {
    // Read the request (or the WebSocket upgrade), then say nothing until the client leaves.
    bool stall = false;
    // HTTP: end the connection after this many bytes of the answer.
    std::optional<std::size_t> close_after_bytes;
    // WebSocket: end the connection (no close frame) once this many frames were sent, or
    // this many milliseconds after the upgrade; with drop_all every other open connection
    // ends with it.
    std::optional<std::size_t> close_after_frames;
    std::optional<int> drop_after_ms;
    bool drop_all = false;
    // WebSocket: this many milliseconds after the upgrade, stop sending and reading (no pong,
    // no answer to a close frame) and keep the connection open until the client leaves.
    std::optional<int> silent_after_ms;
    // WebSocket: this many milliseconds after the upgrade, send a close frame, then keep the
    // connection open without finishing the handshake until the client leaves.
    std::optional<int> close_frame_after_ms;
    // WebSocket: when it ends, the platform forgets the session and refuses it this way.
    std::optional<SessionRefusal> refuse_session;
    // HTTP: send the answer one byte at a time, this many milliseconds apart.
    int trickle_ms = 0;
    // HTTP: this text as the answer body. WebSocket: this text as a frame before the script.
    std::optional<std::string> garbage;
    // HTTP: answer with this status.
    std::optional<int> status;
    // HTTP: an answer body of this many bytes. WebSocket: a text frame of this many bytes
    // before the script.
    std::optional<std::size_t> oversized_bytes;
    // HTTP: whether the platform carries the request out (the account switch, the trading
    // desk): true, at once and whatever the answer; false, never; absent, as the answer says.
    std::optional<bool> carried_out;
    // HTTP: wait this long before answering.
    int answer_after_ms = 0;
    // HTTP: answer with a redirect here (307 unless `status` says otherwise).
    std::optional<std::string> redirect_to;
    // The fault strikes the first N requests (WebSockets) of its target only.
    std::optional<std::size_t> times;
    // HTTP order: the desk first reports another order in the same symbol rejected (a MESSAGE
    // with another order key) or filled (ORDERS with another client order id).
    bool other_rejection = false;
    bool other_fill = false;
};

// Faults by target: "websocket", or "METHOD /path" of an HTTP call (query left out).
using Faults = std::map<std::string, Fault>;

// Reads the "faults" section; throws std::runtime_error naming an unknown switch.
Faults read_faults(const nlohmann::json& section);

// The fault of a target, if the scenario has one.
const Fault* find_fault(const Faults& faults, const std::string& target);

// The status and body an HTTP answer gets under the fault (status, garbage, oversized,
// redirect).
void shape_answer(const Fault& fault, int& status, std::string& body);

// The text of an oversized WebSocket frame or body: a JSON-looking run of one letter.
std::string oversized_text(std::size_t bytes);

// Writes the bytes of a whole HTTP answer the way the fault says: at once, trickled, or cut.
// False when the connection is to end now.
template <class Stream>
bool write_answer_bytes(Stream& stream, const Fault& fault, std::string_view bytes) {
    boost::system::error_code ec;
    const bool cut = fault.close_after_bytes && *fault.close_after_bytes < bytes.size();
    if (cut) bytes = bytes.substr(0, *fault.close_after_bytes);
    if (fault.trickle_ms > 0) {
        for (const char& byte : bytes) {
            std::this_thread::sleep_for(std::chrono::milliseconds(fault.trickle_ms));
            boost::asio::write(stream, boost::asio::buffer(&byte, 1), ec);
            if (ec) return false;
        }
    } else {
        boost::asio::write(stream, boost::asio::buffer(bytes.data(), bytes.size()), ec);
    }
    return !ec && !cut;
}

// Says nothing until the client goes away (or the simulator exits on idleness).
template <class Stream>
void stall(Stream& stream) {
    char byte;
    boost::system::error_code ec;
    while (!ec) stream.read_some(boost::asio::buffer(&byte, 1), ec);
}

}  // namespace dxsim
