// HTTP client on libcurl with the browser-like settings the platforms expect: fixed
// User-Agent, 30 s connect timeout, no read timeout, at most 5 redirects, no proxy,
// compressed bodies decoded, headers sent in the caller's order, every Set-Cookie kept.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"

namespace tarnwick::net {

// Ordered (name, value) pairs; sent in this order after the client's own Host and User-Agent.
using Headers = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/133.0.0.0 Safari/537.36";

struct HttpResponse {
    long status = 0;
    // The URL the answer came from (after redirects).
    std::string url;
    // Every Set-Cookie value of the final answer, in the order received.
    std::vector<std::string> set_cookies;
    std::string body;
};

// One client per connection; safe to use from several threads at once. Requests share a
// connection cache.
class HttpClient {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Any answer, whatever its status, is a value; only a missing answer (connection, TLS,
    // protocol failure) is an Error::Http with the client's description.
    Result<HttpResponse> exchange(std::string_view method, const std::string& url,
                                  const Headers& headers,
                                  const std::optional<std::string>& body = std::nullopt) const;

    // exchange, and an answer with status >= 400 becomes "HTTP {status} from {url}: {body}"
    // with the URL as the caller gave it.
    Result<HttpResponse> send(std::string_view method, const std::string& url,
                              const Headers& headers,
                              const std::optional<std::string>& body = std::nullopt) const;

private:
    struct Shared;
    std::unique_ptr<Shared> shared_;
};

// Percent-encodes a value for a URL query string; unreserved characters stay as they are.
std::string percent_encode(std::string_view value);

}  // namespace tarnwick::net
