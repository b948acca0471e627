// The simulated platform: answers HTTP requests (login page, login, the REST calls) and
// runs the scripted Atmosphere WebSocket of the current account, pushes scripted frames on
// the open WebSockets after chosen requests, keeps track of its open connections and of the
// session it may forget, and records everything it receives.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/dxtrade-sim/recorder.hpp"
#include "tools/dxtrade-sim/scenario.hpp"
#include "tools/dxtrade-sim/trading_desk.hpp"

namespace dxsim {

// An open WebSocket that can be handed frames from another thread.
class PushTarget {
public:
    virtual ~PushTarget() = default;
    virtual void push(const std::vector<ScriptedFrame>& frames) = 0;
};

class Platform {
public:
    Platform(Scenario scenario, Recorder& recorder, boost::asio::ssl::context* tls);

    // Serves one accepted connection to its end; runs on the connection's own thread with
    // the connection's own io_context.
    void serve(boost::asio::io_context& ioc, boost::asio::ip::tcp::socket socket);

    // Milliseconds on the steady clock of the last thing received.
    std::int64_t last_activity_ms() const { return last_activity_ms_.load(); }
    void touch();

    // Per-request work shared by the plain and TLS paths.
    struct Answer {
        int status;
        std::vector<std::string> set_cookies;
        std::string content_type;
        std::string body;
        // A redirect's Location; empty: none.
        std::string location;
    };
    // The scripted answer; what the request does to the platform is carried out apart.
    Answer route(const std::string& method, const std::string& target, const std::string& body);
    const std::vector<ScriptedFrame>& script_for_current_account();
    // Sends the frames scripted for "METHOD /path" on every open WebSocket.
    void push_after(const std::string& method, const std::string& path);
    // Sends frames on every open WebSocket.
    void push(const std::vector<ScriptedFrame>& frames);
    void attach(std::weak_ptr<PushTarget> target);

    // The "websocket" fault for the WebSocket being opened, counting its "times".
    const Fault* websocket_fault();
    void websocket_opened();
    // A WebSocket ended under `fault` (none: no fault): the session is forgotten when the
    // fault says so, and the desk fills its away orders once no WebSocket is open.
    void websocket_ended(const Fault* fault);
    // Ends every open connection, as a network that goes away would.
    void drop_connections();
    // The answer to a request while the platform refuses the session; none while it accepts
    // it.
    std::optional<Answer> refusal(const std::string& target);
    TradingDesk& desk() { return desk_; }
    const Scenario& scenario() const { return scenario_; }
    Recorder& recorder() { return recorder_; }

private:
    // Answers HTTP requests until the connection ends or becomes a WebSocket (true).
    template <class Stream>
    bool serve_stream(Stream& stream, boost::asio::io_context& ioc);
    // Records, answers and carries out one HTTP request; false when the connection ends.
    template <class Stream, class Request>
    bool answer_request(Stream& stream, const Request& req);
    // The fault that strikes this request of "METHOD /path", if any (logged, counted).
    const Fault* strike(const std::string& call);
    // Registers a connection for drop_connections until the returned guard goes.
    class ConnectionEntry;
    std::uint64_t register_connection(int fd);
    void forget_connection(std::uint64_t id);
    // Makes the account the switch request names the current one.
    void switch_to_requested(const std::string& target);
    // The desk's frames for a request the platform carried out, after those of the other
    // order the fault reports.
    std::vector<ScriptedFrame> desk_frames(const Fault* fault, const std::string& method,
                                           const std::string& target, const std::string& body,
                                           int status);

    Scenario scenario_;
    TradingDesk desk_;
    Recorder& recorder_;
    boost::asio::ssl::context* tls_;
    std::mutex account_mutex_;
    std::string current_account_;
    // How many answers of each REST call were given out.
    std::mutex rest_mutex_;
    std::map<std::string, std::size_t> answered_;
    // How many requests each HTTP fault struck.
    std::mutex faults_mutex_;
    std::map<std::string, std::size_t> struck_;
    std::mutex targets_mutex_;
    std::vector<std::weak_ptr<PushTarget>> targets_;
    // Duplicates of the open connections' sockets, by connection, for drop_connections.
    std::mutex connections_mutex_;
    std::map<std::uint64_t, int> connections_;
    std::uint64_t next_connection_ = 0;
    std::atomic<int> open_websockets_{0};
    // How the platform refuses the session it forgot; none while it accepts it.
    std::mutex session_mutex_;
    std::optional<SessionRefusal> refusing_;
    std::atomic<std::int64_t> last_activity_ms_{0};
};

std::int64_t steady_now_ms();

}  // namespace dxsim
