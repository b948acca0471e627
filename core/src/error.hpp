// The one error type every fallible operation of the system returns, and Result<T>.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace tarnwick {

class Error {
public:
    // The first seven alternatives stand in their documented order; InvalidInput (a value
    // given by the caller that the operation cannot take) comes after them.
    enum class Kind { Config, Login, Http, WebSocket, Json, Io, LiveAccountGuard, InvalidInput };
    // For a failed connection, what the peer did, so that callers need not read the text.
    enum class Cause { Unspecified, ConnectionRefused, PeerClosed };
    // For a failed request, whether it may have reached the peer. A request is `not_sent`
    // only when it provably did not leave: refused before sending, or the connection failed
    // before any of it was written. Everything else may have been carried out.
    enum class Delivery { not_sent, maybe_sent };

    static Error config(std::string text) { return Error(Kind::Config, std::move(text)); }
    static Error login(std::string text) { return Error(Kind::Login, std::move(text)); }
    static Error http(std::string text) { return Error(Kind::Http, std::move(text)); }
    static Error websocket(std::string text) { return Error(Kind::WebSocket, std::move(text)); }
    static Error json(std::string text) { return Error(Kind::Json, std::move(text)); }
    static Error io(std::string text, bool timed_out = false) {
        Error e(Kind::Io, std::move(text));
        e.timed_out_ = timed_out;
        return e;
    }
    static Error io(std::string text, Cause cause) {
        Error e(Kind::Io, std::move(text));
        e.cause_ = cause;
        return e;
    }
    static Error invalid_input(std::string text) {
        return Error(Kind::InvalidInput, std::move(text));
    }
    static Error live_account_guard(std::string account, std::optional<bool> paper_money) {
        Error e(Kind::LiveAccountGuard, std::move(account));
        e.paper_money_ = paper_money;
        return e;
    }
    // An HTTP answer with status >= 400: "HTTP {status} from {url}: {body}".
    static Error http_status(long status, const std::string& url, const std::string& body);

    Kind kind() const { return kind_; }
    // The payload's own text (for LiveAccountGuard: the account id).
    const std::string& text() const { return text_; }
    std::optional<bool> paper_money() const { return paper_money_; }
    // True for an Io error whose cause was a time-out.
    bool timed_out() const { return timed_out_; }
    Cause cause() const { return cause_; }
    Delivery delivery() const { return delivery_; }
    // The HTTP status of an answer the peer gave, when the error is about one.
    std::optional<long> status() const { return status_; }

    // Whether trying again cannot help (credentials refused or missing, the live-account
    // guard): a connection supervisor gives up on such an error instead of reconnecting.
    bool permanent() const {
        return permanent_ || kind_ == Kind::Login || kind_ == Kind::LiveAccountGuard;
    }
    Error&& as_permanent() && {
        permanent_ = true;
        return std::move(*this);
    }

    // The same error, saying whether its request may have reached the peer.
    Error&& with_delivery(Delivery delivery) && {
        delivery_ = delivery;
        return std::move(*this);
    }

    // The display text: the alternative's fixed prefix and its payload.
    std::string display() const;

    friend bool operator==(const Error&, const Error&) = default;

private:
    Error(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
    std::optional<bool> paper_money_;
    bool timed_out_ = false;
    Cause cause_ = Cause::Unspecified;
    Delivery delivery_ = Delivery::not_sent;
    bool permanent_ = false;
    std::optional<long> status_;
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for returning an error from a function that returns Result<T>.
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace tarnwick
