// HTTP client on libcurl with the browser-like settings the platforms expect: fixed
// User-Agent, a connect timeout, no overall timeout but a limit on silence, at most 5
// redirects and only within the request's origin, http and https only, no proxy, compressed
// bodies decoded, headers sent in the caller's order, every Set-Cookie kept.
#pragma once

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
    // protocol failure, silence, an oversized answer, a redirect elsewhere) is an
    // Error::Http with the client's description, which names the URL.
    Result<HttpResponse> exchange(std::string_view method, const std::string& url,
                                  const Headers& headers,
                                  const std::optional<std::string>& body = std::nullopt) const;

    // exchange, and an answer with status >= 400 becomes "HTTP {status} from {url}: {body}"
    // with the URL as the caller gave it and the body as shown_text shows it.
    Result<HttpResponse> send(std::string_view method, const std::string& url,
                              const Headers& headers,
                              const std::optional<std::string>& body = std::nullopt) const;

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
