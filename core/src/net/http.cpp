#include "net/http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "net/url.hpp"
#include "support/text.hpp"

namespace tarnwick::net {

namespace {

using Clock = std::chrono::steady_clock;

// Passed as CURLOPT_MAXCONNECTS: past this many kept connections libcurl closes an old one instead
// of keeping them all.
constexpr long kMaxIdleConnections = 100;
constexpr const char* kProtocols = "http,https";

void global_init_once() {
    // libcurl's global state is set up once and never torn down: stream threads may still
    // be running when the process exits.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // Blank text has to leave here, because substr throws when its start is npos.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool has_header(const Headers& headers, std::string_view name) {
    return std::ranges::any_of(headers, [&](const auto& header) {
        return text::equals_ignoring_case(header.first, name);
    });
}

// One transfer's answer and the limits watched while it arrives.
struct Transfer {
    HttpResponse response;
    std::size_t received = 0;
    // The blank line that ends an answer's headers has arrived.
    bool headers_ended = false;
    bool too_large = false;
    bool stalled = false;
    std::chrono::milliseconds stall_limit{};
    // The clock starts when the Transfer is built, so time spent connecting and waiting for the
    // first byte counts as silence too.
    Clock::time_point last_progress = Clock::now();
    curl_off_t uploaded = 0;

    // False once the answer has outgrown its limit.
    bool take(std::size_t bytes) {
        last_progress = Clock::now();
        received += bytes;
        // Headers and body count together, and the limit itself is still allowed: 16777216 bytes
        // pass, one more sets too_large, which then stays set.
        too_large = too_large || received > kMaxAnswerBytes;
        return !too_large;
    }
};

// Returning fewer bytes than were handed over makes libcurl end the transfer with a write error,
// which is how the size limit stops an answer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    if (!transfer->take(size * count)) return 0;
    transfer->response.body.append(data, size * count);
    return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    if (!transfer->take(size * count)) return 0;
    const std::string_view line(data, size * count);
    // A new status line starts another answer (an interim 1xx): only the final answer's
    // cookies count.
    if (line.starts_with("HTTP/")) {
        transfer->response.set_cookies.clear();
        transfer->headers_ended = false;
    } else if (line == "\r\n" || line == "\n") {
        transfer->headers_ended = true;
    } else if (text::starts_with_ignoring_case(line, "set-cookie:")) {
        transfer->response.set_cookies.emplace_back(trim(line.substr(11)));
    }
    return size * count;
}

// Called by libcurl at least once a second: gives up after the stall limit without a byte
// received (or sent, while a request body is still going out).
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    auto* transfer = static_cast<Transfer*>(user);
    const auto now = Clock::now();
    // libcurl reports the running total sent, so only a change counts as progress. Received bytes
    // renew the clock in take.
    if (uploaded != transfer->uploaded) {
        transfer->uploaded = uploaded;
        transfer->last_progress = now;
    }
    if (now - transfer->last_progress > transfer->stall_limit) {
        transfer->stalled = true;
        // A value other than zero makes libcurl abort the transfer; `stalled` lets perform name
        // the reason.
        return 1;
    }
    return 0;
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

// `host` as parse_url gives it: as written, an IPv6 address without brackets.
bool is_loopback_host(const std::string& host) {
    if (text::equals_ignoring_case(host, "localhost")) return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// One request on the way through a redirect chain.
struct Request {
    std::string method;
    std::string url;
    std::optional<std::string> body;
};

struct Answer {
    HttpResponse response;
    // Where a redirect points, resolved against the request's URL; empty for other answers.
    std::string redirect_url;
};

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The request a redirect leads to: 303, and 301/302 after a POST, fetch the new URL with GET
// and no body, as browsers do; 307 and 308 repeat the request as it was.
Request follow(Request request, long status, std::string target) {
    // A POST answered with 302 becomes a GET without a body, while a PUT answered with 302 goes
    // out again as a PUT with its body. A HEAD answered with 303 stays a HEAD.
    const bool to_get = (status == 303 && request.method != "HEAD") ||
                        ((status == 301 || status == 302) && request.method == "POST");
    if (to_get) {
        request.method = "GET";
        request.body.reset();
    }
    request.url = std::move(target);
    return request;
}

}  // namespace

struct HttpClient::Shared {
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    std::chrono::milliseconds connect_timeout;
    std::chrono::milliseconds stall_limit;

    explicit Shared(const Timings& timings)
        : connect_timeout(timings.connect_timeout), stall_limit(timings.http_stall_limit) {
        // Comes before curl_share_init, because libcurl's global state has to exist first.
        global_init_once();
        share = curl_share_init();
        // The lock callbacks and their data are set before the caches are shared, so the caches
        // are not used without them.
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~Shared() { curl_share_cleanup(share); }

    // `data` names the cache libcurl is about to touch and picks its mutex; the array has
    // CURL_LOCK_DATA_LAST entries to cover those values. The access kind is ignored, so readers
    // exclude each other too.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Shared*>(user)->locks.at(static_cast<std::size_t>(data)).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Shared*>(user)->locks.at(static_cast<std::size_t>(data)).unlock();
    }

    // One transfer, redirects not followed.
    Result<Answer> perform(const Request& request, const Headers& headers,
                           const RequestOptions& options) const;
};

namespace {

// The settings every transfer shares: protocols, limits, no proxy, decoding, TLS checks.
void set_common_options(CURL* h, CURLSH* share, std::chrono::milliseconds connect_timeout) {
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, kProtocols);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
    curl_easy_setopt(h, CURLOPT_SHARE, share);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 0L);
    // Redirects are followed by exchange, which checks where they lead first.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, kMaxIdleConnections);
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes));
    // An empty proxy switches proxies off, including the *_proxy environment variables.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    // Decode every encoding libcurl supports; the caller's Accept-Encoding header (if any)
    // replaces the one libcurl would send.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const char* ca_file = std::getenv("SSL_CERT_FILE"); ca_file && *ca_file) {
        curl_easy_setopt(h, CURLOPT_CAINFO, ca_file);
    }
    if (const char* ca_dir = std::getenv("SSL_CERT_DIR"); ca_dir && *ca_dir) {
        curl_easy_setopt(h, CURLOPT_CAPATH, ca_dir);
    }
}

// Where the answer goes and who watches its size and its silences.
void set_callbacks(CURL* h, Transfer& transfer) {
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
}

// The URL, the method and the body.
void set_request(CURL* h, const Request& request) {
    const std::string& method = request.method;
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    if (method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
    } else if (method != "GET") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (request.body || method == "POST") {
        const std::string& body = request.body ? *request.body : method;  // any valid pointer
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body ? request.body->size() : 0));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    }
}

// A request sent once gets a connection of its own: libcurl re-sends a request on a new
// connection when a reused one ends without an answer, and a fresh connection that is closed
// afterwards is never reused. The answer limit bounds the whole transfer.
void set_request_options(CURL* h, const RequestOptions& options) {
    if (options.send_once) {
        curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    }
    if (options.answer_limit) {
        // 0 would mean no limit at all.
        const long limit = std::max(1L, static_cast<long>(options.answer_limit->count()));
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, limit);
    }
}

// The caller's headers in their order, and blanks for the ones libcurl would add on its own.
std::unique_ptr<curl_slist, SlistDeleter> header_list(const Headers& headers) {
    std::unique_ptr<curl_slist, SlistDeleter> list;
    auto append = [&](const std::string& line) {
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (grown) {
            (void)list.release();
            list.reset(grown);
        }
    };
    for (const auto& [name, value] : headers) {
        // "Name;" is libcurl's way to send a header with an empty value.
        append(value.empty() ? name + ";" : name + ": " + value);
    }
    if (!has_header(headers, "accept")) append("Accept:");
    append("Expect:");
    return list;
}

// True when no byte of the request went out: the connection failed before it was written
// (libcurl counts the request's bytes as they are handed to the connection).
bool nothing_written(CURL* h) {
    long request_bytes = 0;
    return curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &request_bytes) == CURLE_OK &&
           request_bytes == 0;
}

Error transfer_failure(CURL* h, const Request& request, const Transfer& transfer,
                       const RequestOptions& options, CURLcode code, const char* error_text) {
    const bool written = !nothing_written(h);
    std::string detail;
    if (transfer.stalled) {
        detail = "no data received for " + shown_duration(transfer.stall_limit);
    } else if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
        detail = fmt::format("the answer is larger than {} MiB", kMaxAnswerBytes >> 20);
    } else if (code == CURLE_OPERATION_TIMEDOUT && options.answer_limit && written) {
        detail = "no complete answer within " + shown_duration(*options.answer_limit);
    } else {
        detail = error_text[0] ? error_text : curl_easy_strerror(code);
    }
    return Error::http(fmt::format("request to {} failed: {}", request.url, detail))
        .with_delivery(written ? Error::Delivery::maybe_sent : Error::Delivery::not_sent);
}

// A failure after the request was answered, or at least written.
std::unexpected<Error> failed_after_sending(std::string text) {
    return fail(Error::http(std::move(text)).with_delivery(Error::Delivery::maybe_sent));
}

Answer answer_of(CURL* h, const Request& request, Transfer& transfer) {
    Answer answer;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    transfer.response.url = request.url;
    answer.response = std::move(transfer.response);
    char* redirect = nullptr;
    if (is_redirect(answer.response.status) &&
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect) {
        answer.redirect_url = redirect;
    }
    return answer;
}

}  // namespace

Result<Answer> HttpClient::Shared::perform(const Request& request, const Headers& headers,
                                           const RequestOptions& options) const {
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return fail(Error::http("could not create an HTTP transfer"));
    CURL* h = easy.get();

    Transfer transfer;
    transfer.stall_limit = stall_limit;
    std::array<char, CURL_ERROR_SIZE> error_text{};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text.data());
    set_common_options(h, share, connect_timeout);
    set_callbacks(h, transfer);
    set_request(h, request);
    set_request_options(h, options);
    const auto list = header_list(headers);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());

    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        return fail(transfer_failure(h, request, transfer, options, code, error_text.data()));
    }
    // libcurl takes a connection that ends inside the headers for a complete answer.
    if (!transfer.headers_ended) {
        return failed_after_sending(
            fmt::format("request to {} failed: the answer ended inside its headers", request.url));
    }
    return answer_of(h, request, transfer);
}

HttpClient::HttpClient(const Timings& timings) : shared_(std::make_unique<Shared>(timings)) {}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

RequestOptions sent_once(std::optional<std::chrono::milliseconds> answer_limit) {
    RequestOptions options;
    options.send_once = true;
    options.answer_limit = answer_limit;
    return options;
}

namespace {

// A request sent once is never sent again, not even where a redirect points: the answer is
// a failure that carries its status.
Error redirect_not_followed(const Request& request, const Answer& answer) {
    const std::string where =
        answer.redirect_url.empty() ? "" : " to " + shown_text(answer.redirect_url, 500);
    return Error::http_status(
        answer.response.status, request.url,
        fmt::format("a redirect{} not followed: the request is sent only once", where));
}

}  // namespace

Result<HttpResponse> HttpClient::exchange(std::string_view method, const std::string& url,
                                          const Headers& headers,
                                          const std::optional<std::string>& body,
                                          const RequestOptions& options) const {
    Request request{std::string(method), url, body};
    for (int redirects = 0;; ++redirects) {
        auto answer = shared_->perform(request, headers, options);
        if (!answer) return fail(std::move(answer.error()));
        const long status = answer->response.status;
        if (options.send_once && status >= 300 && status < 400) {
            return fail(redirect_not_followed(request, *answer));
        }
        if (answer->redirect_url.empty()) return std::move(answer->response);
        const std::string target = shown_text(answer->redirect_url, 500);
        if (redirects == kMaxRedirects) {
            return failed_after_sending(
                fmt::format("request to {} failed: more than {} redirects", url, kMaxRedirects));
        }
        // The headers carry the session's secrets: they never go to another origin, nor from
        // https down to http.
        const auto from = parse_url(request.url);
        const auto to = parse_url(answer->redirect_url);
        if (!from || !to || !same_origin(*from, *to)) {
            return failed_after_sending(fmt::format(
                "request to {} failed: refused to follow a redirect to another origin: {}",
                request.url, target));
        }
        request = follow(std::move(request), status, answer->redirect_url);
    }
}

Result<HttpResponse> HttpClient::send(std::string_view method, const std::string& url,
                                      const Headers& headers,
                                      const std::optional<std::string>& body,
                                      const RequestOptions& options) const {
    auto response = exchange(method, url, headers, body, options);
    if (response && response->status >= 400) {
        return fail(Error::http_status(response->status, url, shown_text(response->body)));
    }
    return response;
}

std::string percent_encode(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved =
            text::is_ascii_alnum(byte) || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

bool is_unencrypted_remote(std::string_view url) {
    const auto parsed = parse_url(url);
    return parsed && parsed->scheme == "http" && !is_loopback_host(parsed->host);
}

}  // namespace tarnwick::net
