// The HTTP side of a DXtrade session: the cookie jar, the browser header sets, the login
// (login page, CSRF token, credentials post), the account-switch call, and what tells that
// the platform refuses a session.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "error.hpp"
#include "net/http.hpp"
#include "timings.hpp"

namespace tarnwick {
class CredentialStore;
}

namespace tarnwick::dxtrade {

// A cookie (name, "=" and value) larger than this is dropped with a warning line.
inline constexpr std::size_t kMaxCookieBytes = 8192;

// Session cookies by name; attributes (Path, Expires, ...) are not kept.
struct CookieJar {
    std::unordered_map<std::string, std::string> entries;

    // Folds every Set-Cookie header of the answer into entries; a later value of a name
    // replaces the earlier one; a cookie over kMaxCookieBytes is dropped.
    void merge_from_response(const net::HttpResponse& response);
    void merge_set_cookie(std::string_view set_cookie);
    // "name=value; name2=value2" (no defined order); empty for an empty jar.
    std::string to_header_string() const;
};

namespace auth {

// The configured base URL without any trailing "/".
std::string trim_base_url(std::string_view base_url);

// An HTML page with the csrf meta tag: what the platform serves to a browser it does not
// know, the login page.
bool is_login_page(std::string_view body);

// Why an answer of the platform says that it no longer accepts the session: "HTTP 401" or
// "HTTP 403", or "with the login page" (served where data was expected); none otherwise.
std::optional<std::string> session_refusal(long status, std::string_view body);

// The content of the csrf meta tag: the text after the first `content="` that follows the
// first `name="csrf"`, up to the next `"`. Empty when any part is missing.
std::string scrape_csrf_token(std::string_view page);

// Every header list the platform's calls carry, built here and nowhere else.
net::Headers login_page_headers();
// The login post: the REST set without the CSRF token and the tracking id.
net::Headers login_headers(const std::string& base_url, const std::string& cookie);
// The header set of every later REST call, in its fixed order.
net::Headers rest_headers(const std::string& base_url, const std::string& csrf_token,
                          const std::string& tracking_id, const std::string& cookie);
// The account-switch call: the REST set without the tracking id.
net::Headers switch_headers(const std::string& base_url, const std::string& csrf_token,
                            const std::string& cookie);
// The user-settings PUT of the connect sequence: only content type, CSRF token and cookie.
net::Headers settings_headers(const std::string& csrf_token, const std::string& cookie);

// What a successful login leaves behind for the rest of the connect sequence.
struct LoginSession {
    net::HttpClient client;
    CookieJar cookie_jar;
    std::string base_url;
    std::string csrf_token;
};

// Credentials from `store`, login page, CSRF token, login post, success test; the client
// takes its limits from `timings`. Error texts never carry the password: where the platform
// echoes it, it reads ***. Credentials missing or unreadable in the store are a permanent()
// Config error, credentials the platform refuses a Login error (permanent too); a failure on
// the network is neither.
Result<LoginSession> login(const std::string& configured_base_url, CredentialStore& store,
                           const Timings& timings = {});

// The verdict on the login answer's body: success only when "/loginInfoTO/successful" is the
// JSON boolean true; else Error::Io "Failed to read JSON: {}" (not JSON) or Error::Login
// "Login failed: {}" (the answer pretty-printed). Neither text carries `password`.
Result<void> check_login_answer(std::string_view body, const std::string& password);

std::string account_switch_url(const std::string& base_url, const std::string& account_id);

// Posts the account switch and merges the answer's cookies into the jar; a refused answer
// (status >= 400) is logged and returned like any other answer.
Result<net::HttpResponse> post_account_switch(const net::HttpClient& client,
                                              const std::string& base_url,
                                              const std::string& csrf_token,
                                              const std::string& account_id, CookieJar& cookie_jar);

// Makes `account_id` the session's current account. A refused answer is logged and counts
// as success; only a missing answer is an error. The value says how the answer refused the
// session itself (session_refusal), when it did.
Result<std::optional<std::string>> switch_account(const net::HttpClient& client,
                                                  const std::string& base_url,
                                                  const std::string& csrf_token,
                                                  const std::string& account_id,
                                                  CookieJar& cookie_jar);

}  // namespace auth
}  // namespace tarnwick::dxtrade
