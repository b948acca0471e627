#include "dxtrade/auth.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "credentials/store.hpp"
#include "support/debug.hpp"
#include "support/secret.hpp"
#include "support/text.hpp"
#include "support/utf8.hpp"

namespace tarnwick::dxtrade {

namespace {

// Raw string literals, because these header values contain double quotes of their own. The text
// must not contain a closing parenthesis followed by a quote, which would end the literal early.
constexpr const char* kSecChUa =
    R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")";
constexpr const char* kPlatform = R"("Linux")";
constexpr const char* kJsonContentType = "application/json; charset=UTF-8";
constexpr const char* kAcceptLanguage = "en-US,en;q=0.9";
// The server may pick whichever coding is listed here, so the HTTP client has to be able to decode
// each of them: the page and the JSON answers are searched and parsed as plain text.
constexpr const char* kAcceptEncoding = "gzip, deflate, br, zstd";

// The result is a view into the argument and lives no longer than it does. Inner blanks stay: " a
// b " gives "a b", and a text of blanks alone gives an empty view.
std::string_view trim_space(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

// Missing or unreadable credentials stay so until the user stores them again: permanent.
std::unexpected<Error> no_credential(const std::string& user, std::string_view why) {
    return fail(
        Error::config(fmt::format("Failed to load {} from keyring: {}", user, why)).as_permanent());
}

Result<std::string> read_secret(CredentialStore& store, const std::string& user) {
    auto entry = store.get_entry(user);
    if (!entry) return no_credential(user, "no credential store entry");
    auto secret = entry->get_secret();
    if (!secret) return no_credential(user, secret.error());
    // The login sends it as JSON text, which must be UTF-8.
    if (!utf8::is_valid(*secret)) return no_credential(user, "the stored value is not UTF-8");
    return std::move(*secret);
}

// `text` with every occurrence of the secret, as sent and as JSON writes it, replaced by ***.
std::string without_secret(std::string text, const std::string& secret) {
    // An empty search text matches at every position, so the loop below would insert asterisks
    // without end.
    if (secret.empty()) return text;
    // The dump adds surrounding quotes, which the next line cuts off: the secret a"b is dumped as
    // "a\"b" and searched for as a\"b. dump() throws on text that is not UTF-8, which read_secret
    // has already ruled out for the stored password.
    const std::string quoted = nlohmann::json(secret).dump();
    const std::string as_json = quoted.substr(1, quoted.size() - 2);
    for (const std::string& form : {secret, as_json}) {
        // The search resumes after the three asterisks just written. Resuming at the same place
        // would loop forever for a secret such as a single asterisk.
        for (auto at = text.find(form); at != std::string::npos; at = text.find(form, at + 3)) {
            text.replace(at, form.size(), "***");
        }
    }
    return text;
}

// Text of the platform's answer to the login, made fit for an error text. The secret is
// removed before the text is cut, and again after escaping: an escape's last hex digit can
// join the bytes after it into the secret (\x7f before "uzz" spells "fuzz").
std::string shown_answer(const std::string& text, const std::string& password) {
    return without_secret(shown_text(without_secret(text, password)), password);
}

// True only when "/loginInfoTO/successful" resolves to the JSON boolean true.
bool login_succeeded(const nlohmann::json& answer) {
    // The string "true" or the number 1 does not count as success, nor does a missing member. An
    // exception from the lookup also reads as a failed login rather than escaping to the caller.
    try {
        const auto pointer = nlohmann::json::json_pointer("/loginInfoTO/successful");
        if (!answer.contains(pointer)) return false;
        const auto& flag = answer.at(pointer);
        return flag.is_boolean() && flag.get<bool>();
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

}  // namespace

void CookieJar::merge_from_response(const net::HttpResponse& response) {
    for (const auto& value : response.set_cookies) merge_set_cookie(value);
}

void CookieJar::merge_set_cookie(std::string_view set_cookie) {
    const std::string_view pair = set_cookie.substr(0, set_cookie.find(';'));
    const auto equals = pair.find('=');
    if (equals == std::string_view::npos) return;
    const std::string_view name = trim_space(pair.substr(0, equals));
    const std::string_view value = trim_space(pair.substr(equals + 1));
    // Every later request carries the jar: an oversized cookie would make them fail.
    if (name.size() + 1 + value.size() > kMaxCookieBytes) {
        diag_line(
            fmt::format("[auth] Dropped cookie {}: {} bytes, more than the {} a cookie may take",
                        shown_text(name, 64), name.size() + 1 + value.size(), kMaxCookieBytes));
        return;
    }
    entries.insert_or_assign(std::string(name), std::string(value));
}

std::string CookieJar::to_header_string() const {
    std::string out;
    for (const auto& [name, value] : entries) {
        // Testing for an empty string is enough to spot the first entry, since each entry adds at
        // least its equals sign.
        if (!out.empty()) out += "; ";
        out += name;
        out += '=';
        out += value;
    }
    return out;
}

namespace auth {

std::string trim_base_url(std::string_view base_url) {
    while (base_url.ends_with('/')) base_url.remove_suffix(1);
    return std::string(base_url);
}

bool is_login_page(std::string_view body) {
    return trim_space(body).starts_with('<') &&
           body.find(R"(name="csrf")") != std::string_view::npos;
}

std::optional<std::string> session_refusal(long status, std::string_view body) {
    if (status == 401 || status == 403) return fmt::format("HTTP {}", status);
    if (is_login_page(body)) return std::string("with the login page");
    return std::nullopt;
}

// Plain text search, not HTML parsing: <meta name="csrf" content="ab12"> gives ab12, but a content
// attribute placed before the name is not found. The login goes on with an empty token.
std::string scrape_csrf_token(std::string_view page) {
    const auto name = page.find(R"(name="csrf")");
    if (name == std::string_view::npos) return {};
    constexpr std::string_view kContent = R"(content=")";
    const auto content = page.find(kContent, name);
    if (content == std::string_view::npos) return {};
    const auto start = content + kContent.size();
    const auto end = page.find('"', start);
    if (end == std::string_view::npos) return {};
    return std::string(page.substr(start, end - start));
}

// Describes a top-level page navigation, unlike the same-origin fetch that xhr_headers describes.
// The client hints come from the same constants, so both present the same browser.
net::Headers login_page_headers() {
    return {
        {"Accept",
         "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/"
         "apng,*/*;q=0.8"},
        {"Accept-Language", kAcceptLanguage},
        {"Accept-Encoding", kAcceptEncoding},
        {"Sec-CH-UA", kSecChUa},
        {"Sec-CH-UA-Mobile", "?0"},
        {"Sec-CH-UA-Platform", kPlatform},
        {"Sec-Fetch-Dest", "document"},
        {"Sec-Fetch-Mode", "navigate"},
        {"Sec-Fetch-Site", "none"},
        {"Sec-Fetch-User", "?1"},
        {"Upgrade-Insecure-Requests", "1"},
    };
}

namespace {

// The header set of the platform's own XHR calls, in its order; the CSRF token and the
// tracking id only where given.
net::Headers xhr_headers(const std::string& base_url, const std::string& cookie,
                         const std::string* csrf_token, const std::string* tracking_id) {
    net::Headers headers = {
        {"Content-Type", kJsonContentType},     {"Accept", "*/*"},
        {"Accept-Language", kAcceptLanguage},   {"Accept-Encoding", kAcceptEncoding},
        {"X-Requested-With", "XMLHttpRequest"},
    };
    // A null pointer leaves the header out, whereas an empty string still sends it with an empty
    // value.
    if (csrf_token) headers.emplace_back("X-CSRF-Token", *csrf_token);
    if (tracking_id) headers.emplace_back("X-Atmosphere-tracking-id", *tracking_id);
    // base_url is expected without a trailing slash: Origin uses it as it is, and Referer adds
    // exactly one.
    headers.insert(headers.end(), {
                                      {"Sec-CH-UA", kSecChUa},
                                      {"Sec-CH-UA-Mobile", "?0"},
                                      {"Sec-CH-UA-Platform", kPlatform},
                                      {"Sec-Fetch-Dest", "empty"},
                                      {"Sec-Fetch-Mode", "cors"},
                                      {"Sec-Fetch-Site", "same-origin"},
                                      {"Origin", base_url},
                                      {"Referer", base_url + "/"},
                                      {"Cookie", cookie},
                                  });
    return headers;
}

}  // namespace

net::Headers login_headers(const std::string& base_url, const std::string& cookie) {
    return xhr_headers(base_url, cookie, nullptr, nullptr);
}

net::Headers rest_headers(const std::string& base_url, const std::string& csrf_token,
                          const std::string& tracking_id, const std::string& cookie) {
    // xhr_headers takes the cookie second, while the callers here pass it last. All of these are
    // strings, so a mix-up would compile unnoticed.
    return xhr_headers(base_url, cookie, &csrf_token, &tracking_id);
}

net::Headers switch_headers(const std::string& base_url, const std::string& csrf_token,
                            const std::string& cookie) {
    return xhr_headers(base_url, cookie, &csrf_token, nullptr);
}

net::Headers settings_headers(const std::string& csrf_token, const std::string& cookie) {
    return {
        {"Content-Type", kJsonContentType},
        {"X-CSRF-Token", csrf_token},
        {"Cookie", cookie},
    };
}

Result<LoginSession> login(const std::string& configured_base_url, CredentialStore& store,
                           const Timings& timings) {
    LoginSession session{net::HttpClient(timings), {}, trim_base_url(configured_base_url), {}};
    if (net::is_unencrypted_remote(session.base_url)) {
        diag_line(
            fmt::format("[auth] WARNING: {} is plain http: the user name, password and "
                        "session cookies travel to it unencrypted",
                        session.base_url));
    }

    auto username = read_secret(store, "username");
    if (!username) return fail(std::move(username.error()));
    auto password = read_secret(store, "password");
    if (!password) return fail(std::move(password.error()));
    // The password and the login body leave memory with this call.
    const secret::WipedOnExit wipe_password(*password);

    auto page = session.client.send("GET", session.base_url, login_page_headers());
    if (!page) return fail(std::move(page.error()));
    session.cookie_jar.merge_from_response(*page);
    session.csrf_token = scrape_csrf_token(page->body);

    // nlohmann writes members in ascending key order: "password" before "username".
    nlohmann::json credentials = {{"username", *username}, {"password", *password}};
    std::string body = credentials.dump();
    secret::wipe(credentials["password"].get_ref<std::string&>());
    const secret::WipedOnExit wipe_body(body);
    const std::string login_url = session.base_url + "/api/auth/login";
    auto answer = session.client.exchange(
        "POST", login_url, login_headers(session.base_url, session.cookie_jar.to_header_string()),
        body);
    if (!answer) return fail(std::move(answer.error()));
    if (answer->status >= 400) {
        return fail(
            Error::http_status(answer->status, login_url, shown_answer(answer->body, *password)));
    }
    session.cookie_jar.merge_from_response(*answer);
    if (auto verdict = check_login_answer(answer->body, *password); !verdict) {
        return fail(std::move(verdict.error()));
    }
    return session;
}

Result<void> check_login_answer(std::string_view body, const std::string& password) {
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        // A parser error text can quote part of the body, so it is cleaned of the password just as
        // the body itself would be.
        return fail(Error::io("Failed to read JSON: " + shown_answer(e.what(), password)));
    }
    if (login_succeeded(value)) return {};
    std::string pretty;
    // Should dump() throw, pretty stays empty and the caller still gets a login error, only
    // without the answer's text.
    try {
        pretty = value.dump(2);
    } catch (const nlohmann::json::exception&) {
    }
    return fail(Error::login("Login failed: " + shown_answer(pretty, password)));
}

std::string account_switch_url(const std::string& base_url, const std::string& account_id) {
    // The id is encoded so that a character such as & cannot end the parameter and start another
    // one.
    return fmt::format("{}/api/accounts/switch?accountId={}", base_url,
                       net::percent_encode(account_id));
}

Result<net::HttpResponse> post_account_switch(const net::HttpClient& client,
                                              const std::string& base_url,
                                              const std::string& csrf_token,
                                              const std::string& account_id,
                                              CookieJar& cookie_jar) {
    auto answer =
        client.exchange("POST", account_switch_url(base_url, account_id),
                        switch_headers(base_url, csrf_token, cookie_jar.to_header_string()));
    if (!answer) return fail(std::move(answer.error()));
    cookie_jar.merge_from_response(*answer);
    if (answer->status >= 400) {
        diag_line(fmt::format("[auth] switch_account got {} for account {}: {}", answer->status,
                              account_id, shown_text(answer->body)));
    }
    return answer;
}

Result<std::optional<std::string>> switch_account(const net::HttpClient& client,
                                                  const std::string& base_url,
                                                  const std::string& csrf_token,
                                                  const std::string& account_id,
                                                  CookieJar& cookie_jar) {
    auto answer = post_account_switch(client, base_url, csrf_token, account_id, cookie_jar);
    if (!answer) return fail(std::move(answer.error()));
    return session_refusal(answer->status, answer->body);
}

}  // namespace auth
}  // namespace tarnwick::dxtrade
