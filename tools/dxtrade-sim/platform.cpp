/*
 * Serves plain or TLS connections: reads HTTP requests, answers them from the scenario and the
 * trading desk, and turns an upgrade into a WebSocket session. Control runs from serve to
 * serve_stream, then for a request to answer_request (refusal, fault, route, answer, pushed
 * frames, in that order), or for an upgrade to run_websocket, which stays in the io_context until
 * the session is over. Frames caused by an HTTP request cross to WebSockets on other threads
 * through push, which posts them to the session's own io_context. The current account, the refused
 * session, the fault and answer counts and the connection list are shared between connections,
 * under separate mutexes. Sessions keep pointers into the scenario, so it must not change while
 * connections are served.
 */
#include "tools/dxtrade-sim/platform.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cctype>
#include <deque>
#include <memory>
#include <sstream>
#include <thread>

#include "tools/dxtrade-sim/faults.hpp"
#include "tools/dxtrade-sim/query.hpp"
#include "tools/dxtrade-sim/scenario.hpp"

namespace dxsim {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using error_code = boost::system::error_code;
using nlohmann::json;

// Counts from the steady clock's own start, not from a calendar date, so only differences mean
// anything; main's idle check is such a difference and a change of the system time cannot upset
// it.
std::int64_t steady_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {

// Has static lifetime because script_for_current_account returns a reference to it and a session
// keeps its address.
const std::vector<ScriptedFrame> kNoFrames;

template <class Request>
json header_list(const Request& req) {
    // An array of [name, value] pairs rather than an object, so repeated headers and their order
    // survive in the log.
    json headers = json::array();
    for (const auto& field : req) {
        headers.push_back({std::string(field.name_string()), std::string(field.value())});
    }
    return headers;
}

// One WebSocket connection: the scripted frames on timers, frames pushed after requests,
// keepalive frames, the timed faults, and a read loop recording what the client sends.
// Everything runs on the connection's io_context; push() hands frames over from other
// threads.
template <class Stream>
class WsSession : public PushTarget, public std::enable_shared_from_this<WsSession<Stream>> {
public:
    WsSession(websocket::stream<Stream>& ws, Platform& platform, asio::io_context& ioc,
              const Fault* fault)
        : ws_(ws),
          platform_(platform),
          script_timer_(ioc),
          push_timer_(ioc),
          keepalive_timer_(ioc),
          fault_timer_(ioc),
          fault_(fault) {}

    // The frames are copied into the posted handler, since the caller's vector may be gone by the
    // time this connection's thread runs it; pushed_ is touched on that thread only, so it needs
    // no lock.
    void push(const std::vector<ScriptedFrame>& frames) override {
        asio::post(script_timer_.get_executor(), [self = this->shared_from_this(), frames] {
            if (self->done_) return;
            // A frame stays at the front of pushed_ while its timer runs, so a non-empty queue
            // means a wait is already pending. Starting another would reset the timer and cancel
            // that wait.
            const bool idle = self->pushed_.empty();
            self->pushed_.insert(self->pushed_.end(), frames.begin(), frames.end());
            if (idle) self->next_push();
        });
    }

    // Runs before ioc.run(), so nothing started here completes until start has returned. The
    // script is picked once: a later account switch changes only WebSockets opened after it.
    void start() {
        const Scenario& scenario = platform_.scenario();
        script_ = &platform_.script_for_current_account();
        platform_.websocket_opened();
        // Comes after websocket_opened, so that the end() inside cut has an opening to take back.
        // An absent limit does not compare equal to 0.
        if (fault_ && fault_->close_after_frames == 0u) {
            cut("close_after_frames");
            return;
        }
        if (scenario.tracking_id) {
            // Length, tracking id, time stamp and a filler, like the platform's first frame.
            const std::string rest =
                *scenario.tracking_id + "|" + std::to_string(steady_now_ms()) + "|X";
            // The length covers neither itself nor the first bar: id "abc" at time 12345 gives the
            // rest "abc|12345|X", 11 characters, and the frame "11|abc|12345|X".
            send(std::to_string(rest.size()) + "|" + rest);
        }
        if (fault_ && (fault_->garbage || fault_->oversized_bytes)) {
            platform_.recorder().write({{"kind", "fault"}, {"target", "websocket"}});
            if (fault_->garbage) send(*fault_->garbage);
            if (fault_->oversized_bytes) send(oversized_text(*fault_->oversized_bytes));
        }
        // Attached only after the opening frames are queued, so pushed frames cannot get ahead of
        // them.
        platform_.attach(this->weak_from_this());
        next_step();
        schedule_keepalive();
        schedule_fault();
        read();
    }

private:
    // How the platform stopped talking: not at all, silent, or after its close frame.
    enum class Quiet { no, silent, half_closed };

    // One read is kept pending as long as the session talks. It notices the client leaving, and it
    // is what go_quiet cancels to reach on_read.
    void read() {
        ws_.async_read(buffer_, [self = this->shared_from_this()](error_code ec, std::size_t) {
            self->on_read(ec);
        });
    }

    // quiet_ is tested before ec, because the cancelled read arrives as an error that would
    // otherwise be recorded as the end of the connection.
    void on_read(error_code ec) {
        // The read was cancelled to stop answering: the connection only swallows from now on.
        if (quiet_ == Quiet::half_closed) return send_raw_close();
        if (quiet_ == Quiet::silent) return swallow();
        if (ec) {
            platform_.recorder().write(
                {{"kind", "ws_end"},
                 {"reason", ec == websocket::error::closed ? "close" : ec.message()}});
            // Cancelling the timers releases the session references their handlers hold; a pending
            // timer would keep ioc.run() from returning.
            finish();
            end();
            return;
        }
        platform_.touch();
        platform_.recorder().write(
            {{"kind", "ws_frame"}, {"text", beast::buffers_to_string(buffer_.data())}});
        buffer_.consume(buffer_.size());
        read();
    }

    // Plays the script one frame at a time: a delay counts from the moment the frame before it was
    // queued, not from the start. Delays of 100 and 50 ms play at about 100 and 150 ms.
    void next_step() {
        if (done_ || step_ >= script_->size()) return;
        const ScriptedFrame& frame = (*script_)[step_];
        script_timer_.expires_after(std::chrono::milliseconds(frame.delay_ms));
        script_timer_.async_wait([self = this->shared_from_this()](error_code ec) {
            // A timer that has already expired when it is cancelled still delivers success, so
            // done_ is tested as well as ec.
            if (ec || self->done_) return;
            const ScriptedFrame& due = (*self->script_)[self->step_++];
            if (self->play(due)) self->next_step();
        });
    }

    // Frames pushed after requests run on their own timer, one after the other.
    void next_push() {
        if (done_ || pushed_.empty()) return;
        push_timer_.expires_after(std::chrono::milliseconds(pushed_.front().delay_ms));
        push_timer_.async_wait([self = this->shared_from_this()](error_code ec) {
            if (ec || self->done_) return;
            const ScriptedFrame due = std::move(self->pushed_.front());
            // Removed before play, so that next_push sees the next frame, or an empty queue that
            // lets the following push start the timer again.
            self->pushed_.pop_front();
            if (self->play(due)) self->next_push();
        });
    }

    // Sends a frame, or closes the socket; false once the socket is closing.
    bool play(const ScriptedFrame& frame) {
        // finish comes first so that texts still waiting in outbox_ are not started after the
        // close. The pending read then sees the handshake complete or fail, and on_read calls end.
        if (frame.close) {
            finish();
            ws_.async_close(websocket::close_code::normal,
                            [self = this->shared_from_this()](error_code) {});
            return false;
        }
        // The snapshot is built at the moment of sending, so it shows the desk as it is then, not
        // as it was when the frame was scheduled.
        send(frame.trading_snapshot ? platform_.desk().snapshot_frame() : frame.text);
        return true;
    }

    // Stops whatever would send more: the timers are cancelled and done_ makes write_next drop the
    // queue. It leaves the read alone and does not tell the platform; that is end's part.
    void finish() {
        done_ = true;
        script_timer_.cancel();
        push_timer_.cancel();
        keepalive_timer_.cancel();
        fault_timer_.cancel();
    }

    // Once: tells the platform that this WebSocket is over.
    void end() {
        // cut calls end and then closes the socket, which makes the pending read fail and call end
        // again. Without this guard the platform would count one WebSocket out twice.
        if (ended_) return;
        ended_ = true;
        platform_.websocket_ended(fault_);
    }

    // The fault that strikes after some milliseconds, if any.
    void schedule_fault() {
        if (!fault_) return;
        // There is one fault timer, so one timed switch applies: with several set, the drop wins
        // over silence, and silence over the close frame.
        if (fault_->drop_after_ms) {
            after(*fault_->drop_after_ms, [](WsSession& s) { s.cut("drop_after_ms"); });
        } else if (fault_->silent_after_ms) {
            after(*fault_->silent_after_ms,
                  [](WsSession& s) { s.go_quiet(Quiet::silent, "silent_after_ms"); });
        } else if (fault_->close_frame_after_ms) {
            after(*fault_->close_frame_after_ms,
                  [](WsSession& s) { s.go_quiet(Quiet::half_closed, "close_frame_after_ms"); });
        }
    }

    template <class Action>
    void after(int ms, Action action) {
        fault_timer_.expires_after(std::chrono::milliseconds(ms));
        fault_timer_.async_wait([self = this->shared_from_this(), action](error_code ec) {
            if (ec || self->done_) return;
            action(*self);
        });
    }

    // Stops answering: cancelling the WebSocket's read (and any write) hands the connection
    // to on_read, which from then on only swallows what the client sends.
    void go_quiet(Quiet how, const char* why) {
        record_fault(why);
        // Set before the cancel, because on_read decides by quiet_ what the cancelled read means.
        quiet_ = how;
        finish();
        error_code ignored;
        beast::get_lowest_layer(ws_).cancel(ignored);
    }

    // A close frame written below the WebSocket layer, so that nothing answers the client's.
    void send_raw_close() {
        // FIN and the close opcode, unmasked (server to client), status 1000.
        static constexpr std::array<unsigned char, 4> kCloseFrame = {0x88, 0x02, 0x03, 0xe8};
        // Written to next_layer, so it is still encrypted under TLS but unknown to the WebSocket
        // stream, which therefore waits for no reply. The last two bytes are the status, high byte
        // first: 0x03e8 is 3 * 256 + 232 = 1000.
        asio::async_write(ws_.next_layer(), asio::buffer(kCloseFrame),
                          [self = this->shared_from_this()](error_code ec, std::size_t) {
                              if (ec) return self->end();
                              self->swallow();
                          });
    }

    // Reads and drops what the client sends until it leaves.
    void swallow() {
        // Reads raw bytes below the WebSocket layer, so pings and close frames are not recognised
        // and get no answer.
        ws_.next_layer().async_read_some(
            asio::buffer(swallowed_),
            [self = this->shared_from_this()](error_code ec, std::size_t) {
                if (ec) {
                    self->platform_.recorder().write(
                        {{"kind", "ws_end"},
                         {"reason", self->quiet_ == Quiet::silent
                                        ? "client left a silent platform"
                                        : "client left after the close frame"}});
                    return self->end();
                }
                // Bytes from the client still count as activity, so the simulator does not exit as
                // idle while a client keeps talking to a silent platform.
                self->platform_.touch();
                self->swallow();
            });
    }

    void record_fault(const char* why) {
        platform_.recorder().write({{"kind", "fault"}, {"target", "websocket"}, {"switch", why}});
    }

    // Re-arms itself after each keepalive, an empty text frame. It goes through send like the
    // others and so counts towards close_after_frames.
    void schedule_keepalive() {
        const int every = platform_.scenario().keepalive_ms;
        if (every <= 0 || done_) return;
        keepalive_timer_.expires_after(std::chrono::milliseconds(every));
        keepalive_timer_.async_wait([self = this->shared_from_this()](error_code ec) {
            if (ec || self->done_) return;
            self->send("");
            self->schedule_keepalive();
        });
    }

    // Beast allows one async_write at a time on a stream, so texts queue here and writing_ tells
    // whether a write is under way.
    void send(std::string text) {
        outbox_.push_back(std::move(text));
        if (!writing_) write_next();
    }

    void write_next() {
        if (outbox_.empty() || done_) {
            writing_ = false;
            return;
        }
        writing_ = true;
        ws_.text(true);
        // The buffer points into the front string, which must stay put until the handler pops it;
        // push_back on a deque does not move existing elements.
        ws_.async_write(asio::buffer(outbox_.front()),
                        [self = this->shared_from_this()](error_code ec, std::size_t) {
                            self->outbox_.pop_front();
                            // Only the queue stops here; reporting the end of the connection is
                            // left to the read loop.
                            if (ec) {
                                self->writing_ = false;
                                return;
                            }
                            // Counts frames written completely, including the tracking, garbage
                            // and keepalive ones. With close_after_frames 2 the cut comes right
                            // after the second write completes, before a third starts.
                            ++self->frames_sent_;
                            if (self->fault_ && self->fault_->close_after_frames &&
                                self->frames_sent_ >= *self->fault_->close_after_frames) {
                                self->cut("close_after_frames");
                                return;
                            }
                            self->write_next();
                        });
    }

    // Ends the connection without a close frame, as a broken network would; the platform
    // learns of it first, so a client that comes back at once finds it as the fault left it.
    void cut(const char* why) {
        // Needs a non-null fault_, which the callers have checked. The order matters: end() puts
        // the session refusal in place before the client can see the connection break.
        record_fault(why);
        finish();
        writing_ = false;
        end();
        if (fault_->drop_all) platform_.drop_connections();
        error_code ignored;
        // The shutdown is what the client notices: the platform's connection list holds a
        // duplicate descriptor, so close alone would leave the TCP connection open until the entry
        // goes.
        beast::get_lowest_layer(ws_).shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).close(ignored);
    }

    // Lives on run_websocket's stack; the handlers that use it run inside ioc.run() there.
    websocket::stream<Stream>& ws_;
    Platform& platform_;
    asio::steady_timer script_timer_;
    asio::steady_timer push_timer_;
    asio::steady_timer keepalive_timer_;
    asio::steady_timer fault_timer_;
    const std::vector<ScriptedFrame>* script_ = nullptr;
    const Fault* fault_ = nullptr;
    Quiet quiet_ = Quiet::no;
    // Separate from done_: a session that went quiet is done sending but has not ended until the
    // client leaves.
    bool ended_ = false;
    std::array<char, 4096> swallowed_{};
    std::size_t frames_sent_ = 0;
    std::size_t step_ = 0;
    std::deque<ScriptedFrame> pushed_;
    std::deque<std::string> outbox_;
    bool writing_ = false;
    bool done_ = false;
    // Holds one whole message at a time; on_read empties it, or the next message would be appended
    // to the last.
    beast::flat_buffer buffer_;
};

// Whether the platform carries a request out: as its answer says (a success that went out
// whole), always (at once, whatever the answer), or never.
enum class Carried { as_answered, always, never };

// The first test asks whether the switch is present, not whether it is true: a present false has
// to reach the second line and give never.
Carried carried_under(const Fault* fault) {
    if (!fault || !fault->carried_out) return Carried::as_answered;
    return *fault->carried_out ? Carried::always : Carried::never;
}

// Takes over the stream and blocks the connection's thread until the session is over. If the
// handshake fails, no session is made and the open count stays untouched.
template <class Stream>
void run_websocket(Stream&& stream, http::request<http::string_body>& req, Platform& platform,
                   asio::io_context& ioc, const Fault* fault) {
    websocket::stream<std::decay_t<Stream>> ws(std::move(stream));
    error_code ec;
    ws.accept(req, ec);
    if (ec) return;
    // Beast calls this from within a read and answers the ping itself, so pings are recorded only
    // while the session still reads through the WebSocket layer.
    ws.control_callback([&platform](websocket::frame_type kind, beast::string_view) {
        if (kind != websocket::frame_type::ping) return;
        platform.touch();
        platform.recorder().write({{"kind", "ws_ping"}});
    });
    auto session = std::make_shared<WsSession<std::decay_t<Stream>>>(ws, platform, ioc, fault);
    session->start();
    // From here only pending handlers own the session. When the last one is gone the platform's
    // weak pointer expires and push skips it.
    session.reset();
    // Returns when no timer, read or write is left.
    ioc.run();
}

template <class Request>
http::response<http::string_body> to_response(const Platform::Answer& answer, const Request& req) {
    http::response<http::string_body> res{static_cast<http::status>(answer.status), req.version()};
    res.set(http::field::content_type, answer.content_type);
    // insert adds a header line for each cookie, where set would replace the one before.
    for (const auto& cookie : answer.set_cookies) res.insert(http::field::set_cookie, cookie);
    if (!answer.location.empty()) res.set(http::field::location, answer.location);
    res.keep_alive(req.keep_alive());
    res.body() = answer.body;
    // Sets Content-Length from the full body, so an answer cut by close_after_bytes reaches the
    // client shorter than it promises.
    res.prepare_payload();
    return res;
}

}  // namespace

// A connection's entry in the platform's list for as long as it is served.
class Platform::ConnectionEntry {
public:
    ConnectionEntry(Platform& platform, int fd)
        : platform_(platform), id_(platform.register_connection(fd)) {}
    ~ConnectionEntry() { platform_.forget_connection(id_); }
    // A copy would forget the same connection twice.
    ConnectionEntry(const ConnectionEntry&) = delete;
    ConnectionEntry& operator=(const ConnectionEntry&) = delete;

private:
    Platform& platform_;
    std::uint64_t id_;
};

// The parameter has been moved from, so desk_ is built from the scenario_ member, which must be
// declared before desk_. The touch starts the idle time at construction.
Platform::Platform(Scenario scenario, Recorder& recorder, asio::ssl::context* tls)
    : scenario_(std::move(scenario)), desk_(scenario_.trading), recorder_(recorder), tls_(tls) {
    current_account_ = scenario_.current_account;
    touch();
}

void Platform::touch() { last_activity_ms_ = steady_now_ms(); }

// Falls back from the account's own script to the one under "*", then to no frames. The lock
// guards current_account_ only; the returned reference outlives it because the scenario stays
// unchanged.
const std::vector<ScriptedFrame>& Platform::script_for_current_account() {
    std::lock_guard lock(account_mutex_);
    const auto it = scenario_.websocket.find(current_account_);
    if (it != scenario_.websocket.end()) return it->second;
    const auto fallback = scenario_.websocket.find("*");
    return fallback == scenario_.websocket.end() ? kNoFrames : fallback->second;
}

// Picks the answer as if there were no fault; answer_request shapes it afterwards. The desk is
// asked before the scripted calls, so its answer wins where both know a path, and a call neither
// knows gets 404.
Platform::Answer Platform::route(const std::string& method, const std::string& target,
                                 const std::string& body) {
    const std::string path = target.substr(0, target.find('?'));
    auto from = [](const HttpAnswer& a, std::string type) {
        return Answer{a.status, a.set_cookies, std::move(type), a.body, {}};
    };
    if (method == "GET" && path == "/")
        return from(scenario_.login_page, "text/html; charset=UTF-8");
    if (method == "POST" && path == "/api/auth/login") {
        bool accepted = true;
        try {
            // A body that is not JSON, or a field of the wrong type, throws and counts as a
            // refused login. A name or password the scenario leaves out is not compared.
            const auto credentials = json::parse(body);
            if (scenario_.username)
                accepted = credentials.value("username", "") == *scenario_.username;
            if (scenario_.password) {
                accepted = accepted && credentials.value("password", "") == *scenario_.password;
            }
        } catch (const json::exception&) {
            accepted = false;
        }
        // A fresh login makes the session good again.
        if (accepted) {
            std::lock_guard lock(session_mutex_);
            refusing_.reset();
        }
        return from(accepted ? scenario_.login_success : scenario_.login_failure,
                    "application/json");
    }
    if (auto looked_up = desk_.lookup(method, path, target)) {
        return from(*looked_up, "application/json");
    }
    const auto call = scenario_.rest.find(method + " " + path);
    if (call == scenario_.rest.end()) {
        return Answer{404, {}, "application/json", R"({"error":"not found"})", {}};
    }
    HttpAnswer answer;
    {
        std::lock_guard lock(rest_mutex_);
        // Answers are served in order and the last one repeats: with two scripted, calls 1, 2, 3
        // and 4 get entries 0, 1, 1 and 1. The list needs at least one entry.
        const std::size_t served = answered_[call->first]++;
        answer = call->second.at(std::min(served, call->second.size() - 1));
    }
    return from(answer, "application/json");
}

void Platform::switch_to_requested(const std::string& target) {
    std::lock_guard lock(account_mutex_);
    current_account_ = query_value(target, "accountId");
}

// Call it once per request, as it uses up one of the fault's times. A null result means the
// request is served normally.
const Fault* Platform::strike(const std::string& call) {
    const Fault* fault = find_fault(scenario_.faults, call);
    if (!fault) return nullptr;
    if (fault->times) {
        std::lock_guard lock(faults_mutex_);
        // The count before the increment is compared: with times 2, requests see 0, 1, 2 and the
        // third goes through unharmed.
        if (struck_[call]++ >= *fault->times) return nullptr;
    }
    recorder_.write({{"kind", "fault"}, {"target", call}});
    return fault;
}

// Frames about the other order go ahead of those for the client's own. The status tells the desk
// how the request was answered; answer_request passes 200 when the request is carried out
// regardless.
std::vector<ScriptedFrame> Platform::desk_frames(const Fault* fault, const std::string& method,
                                                 const std::string& target, const std::string& body,
                                                 int status) {
    const std::string path = target.substr(0, target.find('?'));
    std::vector<ScriptedFrame> frames;
    if (fault && (fault->other_rejection || fault->other_fill)) {
        frames = desk_.other_order(body, fault->other_rejection, fault->other_fill);
    }
    auto own = desk_.after_request(method, path, target, body, status);
    frames.insert(frames.end(), own.begin(), own.end());
    return frames;
}

// Counts like strike but records nothing, since the session records the fault when it takes
// effect, which may be much later or not at all.
const Fault* Platform::websocket_fault() {
    const Fault* fault = find_fault(scenario_.faults, "websocket");
    if (!fault || !fault->times) return fault;
    std::lock_guard lock(faults_mutex_);
    return struck_["websocket"]++ < *fault->times ? fault : nullptr;
}

// Must be paired with one websocket_ended, which the session's end() sees to.
void Platform::websocket_opened() { ++open_websockets_; }

void Platform::websocket_ended(const Fault* fault) {
    if (fault && fault->refuse_session) {
        {
            std::lock_guard lock(session_mutex_);
            refusing_ = fault->refuse_session;
        }
        recorder_.write({{"kind", "session_forgotten"}});
    }
    // Orders fill while away only once the last WebSocket is gone: with two open, the first end
    // leaves 1 and returns, the second reaches 0 and fills.
    if (--open_websockets_ > 0) return;
    for (const std::string& id : desk_.fill_while_away()) {
        recorder_.write({{"kind", "filled_while_away"}, {"orderId", id}});
    }
}

std::uint64_t Platform::register_connection(int fd) {
    std::lock_guard lock(connections_mutex_);
    // A duplicate, so that the number never names another connection's socket later.
    connections_[next_connection_] = ::dup(fd);
    // Numbers are not reused, so an entry can forget only its own connection. A failed dup is
    // stored as -1 and skipped later.
    return next_connection_++;
}

void Platform::forget_connection(std::uint64_t id) {
    std::lock_guard lock(connections_mutex_);
    const auto found = connections_.find(id);
    if (found == connections_.end()) return;
    // Closes the duplicate only; the connection's own socket belongs to the thread serving it.
    if (found->second >= 0) ::close(found->second);
    connections_.erase(found);
}

void Platform::drop_connections() {
    recorder_.write({{"kind", "fault"}, {"target", "every connection"}, {"switch", "drop_all"}});
    std::lock_guard lock(connections_mutex_);
    for (const auto& [id, fd] : connections_) {
        // Shutdown acts on the connection itself, whichever descriptor names it, so reads blocked
        // on other threads return and those threads clean up. The sockets are not closed here
        // because their threads still use them.
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }
}

// Empty when the session is good. The refusal is copied under the lock, as a login on another
// connection may clear it at any moment.
std::optional<Platform::Answer> Platform::refusal(const std::string& target) {
    std::optional<SessionRefusal> refusing;
    {
        std::lock_guard lock(session_mutex_);
        refusing = refusing_;
    }
    if (!refusing) return std::nullopt;
    recorder_.write({{"kind", "session_refused"}, {"target", target}});
    if (refusing->login_page) {
        // The login page goes out with 200 whatever status the refusal holds.
        return Answer{200, {}, "text/html; charset=UTF-8", scenario_.login_page.body, {}};
    }
    return Answer{refusing->status, {}, "application/json", R"({"error":"session expired"})", {}};
}

void Platform::attach(std::weak_ptr<PushTarget> target) {
    std::lock_guard lock(targets_mutex_);
    // Sessions leave no notice here when they end, so expired entries are swept whenever a new one
    // attaches.
    std::erase_if(targets_, [](const auto& t) { return t.expired(); });
    targets_.push_back(std::move(target));
}

void Platform::push_after(const std::string& method, const std::string& path) {
    const auto frames = scenario_.pushes.find(method + " " + path);
    if (frames != scenario_.pushes.end()) push(frames->second);
}

void Platform::push(const std::vector<ScriptedFrame>& frames) {
    if (frames.empty()) return;
    std::lock_guard lock(targets_mutex_);
    for (const auto& target : targets_) {
        // Locking the weak pointer keeps the session alive during the call. The session's push
        // merely posts, so no socket is waited for under the mutex.
        if (auto open = target.lock()) open->push(frames);
    }
}

// Returns true when a WebSocket took the stream over: it has been moved from and the caller must
// not touch it. False asks the caller to shut the connection down.
template <class Stream>
bool Platform::serve_stream(Stream& stream, asio::io_context& ioc) {
    // Kept across requests, because a read may already have taken in the start of the next one.
    beast::flat_buffer buffer;
    for (;;) {
        http::request<http::string_body> req;
        error_code ec;
        http::read(stream, buffer, req, ec);
        if (ec) return false;
        touch();
        if (websocket::is_upgrade(req)) {
            recorder_.write({{"kind", "ws_handshake"},
                             {"target", std::string(req.target())},
                             {"headers", header_list(req)}});
            // Checked before websocket_fault, so a refused upgrade does not use up one of the
            // fault's times. The client gets an ordinary HTTP answer instead of the upgrade.
            if (auto refused = refusal("websocket")) {
                http::write(stream, to_response(*refused, req), ec);
                return false;
            }
            const Fault* fault = websocket_fault();
            if (fault && fault->stall) {
                recorder_.write({{"kind", "fault"}, {"target", "websocket"}});
                stall(stream);
                return false;
            }
            run_websocket(std::move(stream), req, *this, ioc, fault);
            return true;
        }
        if (!answer_request(stream, req)) return false;
    }
}

// Returns whether the connection can take another request.
template <class Stream, class Request>
bool Platform::answer_request(Stream& stream, const Request& req) {
    const std::string method(req.method_string());
    const std::string target(req.target());
    const std::string path = target.substr(0, target.find('?'));
    recorder_.write({{"kind", "http"},
                     {"method", method},
                     {"target", target},
                     {"headers", header_list(req)},
                     {"body", req.body()}});
    // The login page and the login call stay reachable, or a client could never end the refusal.
    if (path != "/" && path != "/api/auth/login") {
        if (auto refused = refusal(method + " " + path)) {
            error_code ec;
            http::write(stream, to_response(*refused, req), ec);
            return !ec && req.keep_alive();
        }
    }
    const Fault* fault = strike(method + " " + path);
    const Carried carried = carried_under(fault);
    // A stalled request that is carried out all the same goes on to the switch and the desk first
    // and stalls further down, without an answer.
    if (fault && fault->stall && carried != Carried::always) {
        stall(stream);
        return false;
    }
    Answer answer = route(method, target, req.body());
    const bool is_switch = method == "POST" && path == "/api/accounts/switch";
    if (is_switch &&
        (carried == Carried::always || (carried == Carried::as_answered && answer.status < 400))) {
        switch_to_requested(target);
    }
    // Pushed before the answer is shaped, delayed or withheld, so the client can learn of the
    // order from the WebSocket while its request still hangs.
    if (carried == Carried::always) push(desk_frames(fault, method, target, req.body(), 200));
    if (fault) {
        shape_answer(*fault, answer.status, answer.body);
        if (fault->redirect_to) answer.location = *fault->redirect_to;
        if (fault->stall) {
            stall(stream);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(fault->answer_after_ms));
    }
    auto res = to_response(answer, req);
    error_code ec;
    if (fault) {
        // The whole answer is turned into text first, so close_after_bytes counts from the status
        // line: a limit of 10 ends inside it and the body is never reached. A cut returns here, so
        // neither the desk's as-answered frames nor the scripted pushes follow.
        std::ostringstream wire;
        wire << res;
        if (!write_answer_bytes(stream, *fault, wire.str())) return false;
    } else {
        http::write(stream, res, ec);
    }
    // The desk's answers first, then what the scenario scripts after the request.
    if (carried == Carried::as_answered)
        push(desk_frames(fault, method, target, req.body(), answer.status));
    // Runs whatever the status was and even when the request was never carried out; only a
    // refusal, a stall or a broken answer returns earlier.
    push_after(method, path);
    return !ec && req.keep_alive();
}

void Platform::serve(asio::io_context& ioc, asio::ip::tcp::socket socket) {
    // Declared before the TLS stream so that it is destroyed after it. It takes the descriptor
    // now, as the socket is moved away later.
    const ConnectionEntry entry(*this, socket.native_handle());
    error_code ec;
    if (!tls_) {
        if (!serve_stream(socket, ioc)) socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        return;
    }
    asio::ssl::stream<asio::ip::tcp::socket> stream(std::move(socket), *tls_);
    stream.handshake(asio::ssl::stream_base::server, ec);
    if (ec) {
        recorder_.write({{"kind", "tls_failure"}, {"reason", ec.message()}});
        return;
    }
    // Says goodbye at the TLS level, which a bare socket shutdown would skip; after a WebSocket
    // the stream is moved from and left alone.
    if (!serve_stream(stream, ioc)) stream.shutdown(ec);
}

}  // namespace dxsim
