// HTTP client on libcurl with the browser-like settings the platforms expect: fixed
// User-Agent, a connect timeout, no overall timeout but a limit on silence, at most 5
// redirects and only within the request's origin, http and https only, no proxy, compressed
// bodies decoded, headers sent in the caller's order, every Set-Cookie kept. Requests that
// must never be repeated are sent once, on a connection of their own.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "timings.hpp"

namespace tarnwick::net {

// Ordered (name, value) pairs; sent in this order after the client's own Host and User-Agent.
using Headers = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/133.0.0.0 Safari/537.36";

// An answer larger than this (headers and decoded body together) is refused.
inline constexpr std::size_t kMaxAnswerBytes = 16u << 20;
inline constexpr int kMaxRedirects = 5;

struct HttpResponse {
    long status = 0;
    // The URL the answer came from (after redirects).
    std::string url;
    // Every Set-Cookie value of the final answer, in the order received.
    std::vector<std::string> set_cookies;
    std::string body;
};

// What one request asks of the client beyond its method, URL, headers and body.
struct RequestOptions {
    // For requests that must never be repeated (orders, cancels, closes): sent on a fresh
    // connection that nothing else uses, before or after, so that libcurl never sends it again
    // on a new connection when a kept-alive one turns out to be closed; a redirect (any 3xx
    // answer) is not followed but a failure.
    bool send_once = false;
    // The longest wait for the whole answer, the connect included; absent: the connect timeout
    // and the stall limit alone bound it.
    std::optional<std::chrono::milliseconds> answer_limit;
};

// The options of a request sent once, its answer awaited at most `answer_limit` when given.
RequestOptions sent_once(std::optional<std::chrono::milliseconds> answer_limit = std::nullopt);

// One client per connection. Every method is const and safe to call from several threads at
// once: each request has its own transfer, and the connection, DNS and TLS-session caches
// they share are guarded by one mutex per cache inside the client.
class HttpClient {
public:
    // Takes connect_timeout (TCP and TLS) and http_stall_limit (longest silence while an
    // answer is awaited or arriving) from `timings`.
    explicit HttpClient(const Timings& timings = {});
    ~HttpClient();
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Any answer, whatever its status, is a value; only a missing answer (connection, TLS,
    // protocol failure, silence, an oversized answer, a redirect elsewhere, any redirect of a
    // request sent once) is an Error::Http with the client's description, which names the
    // URL. Every failure says whether the request may have reached the server: `not_sent`
    // only when the connection failed before any byte of the request was written (name
    // resolution, connect, TLS handshake, a scheme not spoken); else `maybe_sent`, and a
    // refused redirect of a request sent once carries its status.
    Result<HttpResponse> exchange(std::string_view method, const std::string& url,
                                  const Headers& headers,
                                  const std::optional<std::string>& body = std::nullopt,
                                  const RequestOptions& options = {}) const;

    // exchange, and an answer with status >= 400 becomes "HTTP {status} from {url}: {body}"
    // with the URL as the caller gave it and the body as shown_text shows it.
    Result<HttpResponse> send(std::string_view method, const std::string& url,
                              const Headers& headers,
                              const std::optional<std::string>& body = std::nullopt,
                              const RequestOptions& options = {}) const;

private:
    struct Shared;
    std::unique_ptr<Shared> shared_;
};

// Percent-encodes a value for a URL query string; unreserved characters stay as they are.
std::string percent_encode(std::string_view value);

// True for a plain http:// URL whose host is not this machine: what is sent to it travels
// unencrypted over a network.
bool is_unencrypted_remote(std::string_view url);

}  // namespace tarnwick::net
