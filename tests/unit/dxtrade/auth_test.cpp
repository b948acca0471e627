/*
 * Runs the login and session code against a loopback HTTP server and an in-memory credential
 * store, so that requests, cookies and error texts can be compared exactly. A login loads the
 * credentials, fetches the page at "/", takes the csrf token and cookies from it and posts the
 * credentials with those cookies; the session keeps the base URL, the token and the merged jar.
 * Switching accounts then sends such a token and jar and merges the cookies of the answer. The
 * failure tests pin down where a login stops, whether its error is permanent, and that the
 * password stays out of the text.
 */
#include "dxtrade/auth.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "tests/unit/dxtrade/memory_store.hpp"
#include "tests/unit/net/loopback_http_server.hpp"

namespace tarnwick::dxtrade {
namespace {

using tarnwick::testing::CannedResponse;
using tarnwick::testing::LoopbackHttpServer;
using tarnwick::testing::MemoryStore;
using tarnwick::testing::ReceivedRequest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kSecChUa =
    R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")";

TEST(CookieJar, MergesSetCookieValues) {
    struct Case {
        std::vector<std::string> set_cookies;
        std::unordered_map<std::string, std::string> expected;
    };
    // A cookie is split at its first equals sign, so a=b=c survives as a value. The attributes
    // after the semicolon have no effect here: Max-Age=0 stores an empty value instead of deleting
    // the entry. Text without an equals sign adds nothing, a repeated name keeps the later value,
    // and an empty name is stored too.
    const Case cases[] = {
        {{"JSESSIONID=abc; Path=/; HttpOnly"}, {{"JSESSIONID", "abc"}}},
        {{"noequals; Path=/"}, {}},
        {{"token=a=b=c; Secure"}, {{"token", "a=b=c"}}},
        {{"s=1", "s=2"}, {{"s", "2"}}},
        {{"  spaced  =  v  ; Path=/"}, {{"spaced", "v"}}},
        {{"empty=; Max-Age=0"}, {{"empty", ""}}},
        {{"=anonymous"}, {{"", "anonymous"}}},
    };
    for (const auto& c : cases) {
        CookieJar jar;
        net::HttpResponse response;
        response.set_cookies = c.set_cookies;
        jar.merge_from_response(response);
        EXPECT_EQ(jar.entries, c.expected) << c.set_cookies.front();
    }
}

TEST(CookieJar, DropsACookieOverTheLimitWithOneWarningLine) {
    // The limit covers name, equals sign and value: "big=" takes 4 bytes, so 8188 more land
    // exactly on 8192 and are kept. The other cookie comes to 5 + 8192 = 8197, the figure in the
    // warning, so its "; Path=/" is not counted.
    const std::string at_limit = "big=" + std::string(kMaxCookieBytes - 4, 'v');
    const std::string over_limit = "huge=" + std::string(kMaxCookieBytes, 'v') + "; Path=/";
    net::HttpResponse response;
    // The oversized cookie sits between two good ones, so dropping it must not end the merge.
    response.set_cookies = {"a=1", over_limit, at_limit};
    CookieJar jar;
    ::testing::internal::CaptureStderr();
    jar.merge_from_response(response);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log,
              "[auth] Dropped cookie huge: 8197 bytes, more than the 8192 a cookie may take\n");
    EXPECT_EQ(jar.entries.size(), 2u);
    EXPECT_EQ(jar.entries.count("huge"), 0u);
    EXPECT_EQ(jar.entries.at("big").size(), kMaxCookieBytes - 4);
}

TEST(CookieJar, HeaderStringJoinsEveryEntry) {
    CookieJar jar;
    EXPECT_EQ(jar.to_header_string(), "");
    jar.entries = {{"a", "1"}};
    EXPECT_EQ(jar.to_header_string(), "a=1");
    jar.entries = {{"a", "1"}, {"b", "2"}};
    const std::string header = jar.to_header_string();
    // The entries are an unordered map, so the order of the pairs is not fixed and both are
    // accepted.
    EXPECT_TRUE(header == "a=1; b=2" || header == "b=2; a=1") << header;
}

TEST(Auth, TrimsEveryTrailingSlash) {
    EXPECT_EQ(auth::trim_base_url("https://x.example"), "https://x.example");
    EXPECT_EQ(auth::trim_base_url("https://x.example/"), "https://x.example");
    EXPECT_EQ(auth::trim_base_url("https://x.example//"), "https://x.example");
    EXPECT_EQ(auth::trim_base_url("https://x.example/app/"), "https://x.example/app");
}

TEST(Auth, ScrapesTheCsrfToken) {
    struct Case {
        const char* page;
        const char* token;
    };
    // A missing token is an empty string, not an error. The first csrf tag decides: if its content
    // is empty, the search does not go on to a second tag.
    const Case cases[] = {
        {R"(<meta name="csrf" content="tok-1">)", "tok-1"},
        // The content search starts at the name attribute: an earlier content is not used.
        {R"(<meta content="before" name="csrf"><meta x content="after">)", "after"},
        {R"(<meta name="other" content="x">)", ""},
        {R"(<meta name="csrf">)", ""},
        {R"(<meta name="csrf" content="unterminated)", ""},
        {R"(<meta name="csrf" content=""><meta name="csrf" content="second">)", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(auth::scrape_csrf_token(c.page), c.token) << c.page;
}

// The platform side of a login: a login page with a csrf meta tag and a JSON login answer.
struct LoginPlatform {
    std::string login_answer = R"({"loginInfoTO":{"successful":true}})";
    int login_status = 200;
    int page_status = 200;
    // The handler reads the fields above on each request, so a test sets them before it calls
    // login. It captures this, so the object must stay where it was built. The server is declared
    // last, so the answers exist before it does and outlive it when the members are destroyed in
    // reverse order.
    LoopbackHttpServer server{[this](const ReceivedRequest& r) {
        if (r.target == "/") {
            return CannedResponse{
                page_status,
                {{"Set-Cookie", "JSESSIONID=page; Path=/; HttpOnly"}, {"Set-Cookie", "lang=en"}},
                R"(<html><meta name="csrf" content="csrf-123"></html>)"};
        }
        // Other targets count as the login post. Its JSESSIONID differs from the page's, so a test
        // can tell which cookie was sent and which was kept.
        return CannedResponse{
            login_status, {{"Set-Cookie", "JSESSIONID=login; Path=/"}}, login_answer};
    }};
};

MemoryStore credentials() {
    MemoryStore store;
    // The quote in the password has to be escaped in the JSON body, which gives the password two
    // spellings that must both be kept out of error texts.
    store.secrets = {{"username", "trader"}, {"password", "s3cret\"x"}};
    return store;
}

TEST(Login, SendsTheDocumentedRequestsAndKeepsCookiesAndToken) {
    LoginPlatform platform;
    MemoryStore store = credentials();
    // The doubled slash at the end of the base URL is trimmed, which is why the session holds the
    // plain server URL and the targets below start with one slash.
    auto session = auth::login(platform.server.url("//"), store);
    ASSERT_TRUE(session) << session.error().display();
    EXPECT_EQ(session->base_url, platform.server.url());
    EXPECT_EQ(session->csrf_token, "csrf-123");
    // The login answer overwrites the page's JSESSIONID while lang survives from the page, so the
    // jar is merged and not replaced.
    EXPECT_EQ(session->cookie_jar.entries, (std::unordered_map<std::string, std::string>{
                                               {"JSESSIONID", "login"}, {"lang", "en"}}));

    const auto requests = platform.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto& page = requests[0];
    EXPECT_EQ(page.method, "GET");
    EXPECT_EQ(page.target, "/");
    // ElementsAre checks the order too, so moving, adding or dropping a header fails here.
    EXPECT_THAT(page.header_names(),
                ElementsAre("Host", "User-Agent", "Accept", "Accept-Language", "Accept-Encoding",
                            "Sec-CH-UA", "Sec-CH-UA-Mobile", "Sec-CH-UA-Platform", "Sec-Fetch-Dest",
                            "Sec-Fetch-Mode", "Sec-Fetch-Site", "Sec-Fetch-User",
                            "Upgrade-Insecure-Requests"));
    EXPECT_EQ(page.header("Sec-CH-UA"), kSecChUa);

    const auto& post = requests[1];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.target, "/api/auth/login");
    EXPECT_EQ(post.body, R"({"password":"s3cret\"x","username":"trader"})");
    EXPECT_THAT(post.header_names(),
                ElementsAre("Host", "User-Agent", "Content-Type", "Accept", "Accept-Language",
                            "Accept-Encoding", "X-Requested-With", "Sec-CH-UA", "Sec-CH-UA-Mobile",
                            "Sec-CH-UA-Platform", "Sec-Fetch-Dest", "Sec-Fetch-Mode",
                            "Sec-Fetch-Site", "Origin", "Referer", "Cookie", "Content-Length"));
    EXPECT_EQ(post.header("Origin"), platform.server.url());
    EXPECT_EQ(post.header("Referer"), platform.server.url("/"));
    const std::string cookie = post.header("Cookie");
    EXPECT_TRUE(cookie == "JSESSIONID=page; lang=en" || cookie == "lang=en; JSESSIONID=page")
        << cookie;
}

TEST(Login, SucceedsOnlyOnBooleanTrue) {
    struct Case {
        const char* answer;
        std::optional<std::string> failure;  // the Login error text, or none on success
    };
    // Success needs the JSON value true; the string "true", the number 1 and an answer without
    // loginInfoTO are failures even with status 200. The error text is the parsed answer printed
    // again with an indent of two.
    const Case cases[] = {
        {R"({"loginInfoTO":{"successful":true}})", std::nullopt},
        {R"({"loginInfoTO":{"successful":"true"}})",
         "Login failed: {\n  \"loginInfoTO\": {\n    \"successful\": \"true\"\n  }\n}"},
        {R"({"loginInfoTO":{"successful":false},"reason":"bad"})",
         "Login failed: {\n  \"loginInfoTO\": {\n    \"successful\": false\n  },\n"
         "  \"reason\": \"bad\"\n}"},
        {R"({"loginInfoTO":{"successful":1}})",
         "Login failed: {\n  \"loginInfoTO\": {\n    \"successful\": 1\n  }\n}"},
        {R"({})", "Login failed: {}"},
        {R"([true])", "Login failed: [\n  true\n]"},
    };
    for (const auto& c : cases) {
        LoginPlatform platform;
        platform.login_answer = c.answer;
        MemoryStore store = credentials();
        auto session = auth::login(platform.server.url(), store);
        if (!c.failure) {
            EXPECT_TRUE(session) << c.answer;
            continue;
        }
        ASSERT_FALSE(session) << c.answer;
        EXPECT_EQ(session.error().kind(), Error::Kind::Login);
        EXPECT_EQ(session.error().text(), *c.failure);
    }
}

TEST(Login, Failures) {
    {
        LoginPlatform platform;
        // The user name is loaded first, so with an empty store it is the entry the error names,
        // and login stops before it contacts the server. A missing entry does not appear by trying
        // again, so the error is permanent.
        MemoryStore empty;
        auto session = auth::login(platform.server.url(), empty);
        ASSERT_FALSE(session);
        EXPECT_EQ(session.error().display(),
                  "config error: Failed to load username from keyring: No matching entry found");
        EXPECT_TRUE(session.error().permanent());
        EXPECT_TRUE(platform.server.requests().empty());
    }
    {
        LoginPlatform platform;
        MemoryStore only_user;
        only_user.secrets = {{"username", "u"}};
        auto session = auth::login(platform.server.url(), only_user);
        ASSERT_FALSE(session);
        EXPECT_EQ(session.error().text(),
                  "Failed to load password from keyring: No matching entry found");
        EXPECT_TRUE(session.error().permanent());
    }
    {
        LoginPlatform platform;
        // A failing page ends the login by itself: the credentials are not posted, so the server
        // has seen one request.
        platform.page_status = 500;
        MemoryStore store = credentials();
        auto session = auth::login(platform.server.url(), store);
        ASSERT_FALSE(session);
        EXPECT_EQ(session.error().display(),
                  "HTTP error: HTTP 500 from " + platform.server.url() +
                      R"(: <html><meta name="csrf" content="csrf-123"></html>)");
        // A platform that fails now may work on the next attempt.
        EXPECT_FALSE(session.error().permanent());
        EXPECT_EQ(platform.server.requests().size(), 1u);
    }
    {
        LoginPlatform platform;
        platform.login_answer = "<html>not json</html>";
        MemoryStore store = credentials();
        auto session = auth::login(platform.server.url(), store);
        ASSERT_FALSE(session);
        EXPECT_EQ(session.error().kind(), Error::Kind::Io);
        EXPECT_THAT(session.error().text(), ::testing::StartsWith("Failed to read JSON: "));
        EXPECT_FALSE(session.error().permanent());
        // Secrets never travel in error texts.
        EXPECT_THAT(session.error().text(), ::testing::Not(HasSubstr("s3cret")));
    }
}

TEST(Login, ThePasswordNeverReachesAnErrorText) {
    // The stored password is s3cret"x; JSON writes it s3cret\"x.
    struct Case {
        int status;
        std::string answer;
        std::string error;  // the display text (URL: the server's), or its start with `starts`
        bool starts = false;
    };
    // In the last case 1995 x, the three stars and yy make 2000 bytes. With the password still in
    // place, the first 2000 bytes would end in s3cre, which is why the check at the end looks for
    // that piece and not for the whole password.
    const std::string long_tail(5000, 'y');
    const Case cases[] = {
        {401, "bad password s3cret\"x for trader",
         "HTTP error: HTTP 401 from URL/api/auth/login: "
         "bad password *** for trader"},
        {200, R"({"loginInfoTO":{"successful":false},"echo":"s3cret\"x"})",
         "login failed: Login failed: {\n  \"echo\": \"***\",\n  \"loginInfoTO\": {\n    "
         "\"successful\": false\n  }\n}"},
        // Removed before the text is cut, so no part of it is left at the cut.
        {500, std::string(1995, 'x') + "s3cret\"x" + long_tail,
         "HTTP error: HTTP 500 from URL/api/auth/login: " + std::string(1995, 'x') + "***yy", true},
    };
    for (const Case& c : cases) {
        LoginPlatform platform;
        platform.login_status = c.status;
        platform.login_answer = c.answer;
        MemoryStore store = credentials();
        auto session = auth::login(platform.server.url(), store);
        ASSERT_FALSE(session) << c.answer;
        std::string expected = c.error;
        // The server's address is known once it runs, so it is put in here for the three letters
        // URL.
        if (const auto at = expected.find("URL"); at != std::string::npos) {
            expected.replace(at, 3, platform.server.url());
        }
        if (c.starts) {
            EXPECT_THAT(session.error().display(), ::testing::StartsWith(expected));
            EXPECT_THAT(session.error().display(), ::testing::EndsWith(" more bytes)"));
        } else {
            EXPECT_EQ(session.error().display(), expected);
        }
        EXPECT_THAT(session.error().text(), ::testing::Not(HasSubstr("s3cre")));
    }
}

TEST(Login, EscapingTheAnswerCannotSpellThePassword) {
    // DEL is shown as \x7f; its last hex digit followed by "00d-key" spells the password.
    const std::string password = "f00d-key";
    // The DEL byte has a literal of its own because a hex escape takes in the hex digits that
    // follow it, and 00d are such digits.
    const std::string answer =
        std::string(R"({"loginInfoTO":{"successful":false},"echo":")") + "\x7f" + "00d-key\"}";
    // The raw answer does not contain the password; it appears when DEL is escaped, as \x7f00d-key
    // holds f00d-key. Replacing it before escaping would find nothing, so that has to happen on
    // the escaped text. The f of the escape goes with it, which leaves \x7***.
    const auto verdict = auth::check_login_answer(answer, password);
    ASSERT_FALSE(verdict);
    EXPECT_EQ(verdict.error().text(),
              "Login failed: {\n  \"echo\": \"\\x7***\",\n  \"loginInfoTO\": {\n    "
              "\"successful\": false\n  }\n}");
    // The same through the parser's own error text.
    const auto unreadable = auth::check_login_answer(
        "\"\x7f"
        "00d-key\xff\"",
        password);
    ASSERT_FALSE(unreadable);
    EXPECT_THAT(unreadable.error().text(), ::testing::StartsWith("Failed to read JSON: "));
    EXPECT_THAT(unreadable.error().text(), ::testing::Not(HasSubstr(password)));
}

TEST(Login, CredentialsThatAreNotUtf8AreAConfigErrorBeforeAnyRequest) {
    LoginPlatform platform;
    MemoryStore store = credentials();
    store.secrets["password"] = "pa\xffss";
    auto session = auth::login(platform.server.url(), store);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().display(),
              "config error: Failed to load password from keyring: the stored value is not UTF-8");
    EXPECT_TRUE(session.error().permanent());
    EXPECT_TRUE(platform.server.requests().empty());
}

TEST(Login, WarnsOnceWhenCredentialsWouldTravelUnencrypted) {
    struct Case {
        std::string base_url;
        std::string warning;
    };
    // Plain http to another host draws the warning; https and the loopback address do not. The
    // whole of stderr is compared, so a second line would fail the case. The warning comes
    // although the login then fails for lack of credentials, so it does not depend on finding
    // them.
    const Case cases[] = {
        {"http://trade.example.com/",
         "[auth] WARNING: http://trade.example.com is plain http: the user name, password and "
         "session cookies travel to it unencrypted\n"},
        {"https://trade.example.com", ""},
        {"http://127.0.0.1:9", ""},
    };
    for (const Case& c : cases) {
        // No credentials: the login stops before any request, so nothing leaves this machine.
        MemoryStore empty;
        ::testing::internal::CaptureStderr();
        auto session = auth::login(c.base_url, empty);
        const std::string log = ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(session);
        EXPECT_EQ(log, c.warning) << c.base_url;
    }
}

TEST(Auth, TellsAnAnswerThatRefusesTheSession) {
    const std::string page = R"(<!DOCTYPE html><meta name="csrf" content="t"><form>Sign in)";
    const struct {
        long status;
        std::string body;
        std::optional<std::string> why;
    } cases[] = {
        {401, "", "HTTP 401"},
        {403, R"({"error":"forbidden"})", "HTTP 403"},
        {200, page, "with the login page"},
        {200, "\n  " + page, "with the login page"},
        // Failures and answers that are not the login page say nothing about the session.
        {200, "", std::nullopt},
        {200, R"({"csrf":"<meta name=\"csrf\">"})", std::nullopt},
        {500, "<html>maintenance</html>", std::nullopt},
        {404, R"({"error":"not found"})", std::nullopt},
        {400, "", std::nullopt},
    };
    // 401 and 403 refuse the session by status, while a 200 does so when it brings the login page,
    // even after leading white space. A JSON text that merely quotes the csrf tag is no login
    // page.
    for (const auto& c : cases) {
        EXPECT_EQ(auth::session_refusal(c.status, c.body), c.why) << c.status << " " << c.body;
    }
}

TEST(SwitchAccount, PostsTheSwitchWithEscapedIdAndMergesCookies) {
    LoopbackHttpServer server([](const ReceivedRequest&) {
        return CannedResponse{200, {{"Set-Cookie", "JSESSIONID=switched"}}, ""};
    });
    net::HttpClient client;
    CookieJar jar;
    jar.entries = {{"JSESSIONID", "old"}};
    // The result has two layers: an error when no answer came, and otherwise an optional reason
    // that is empty unless the platform refused. Callers have to look at both, since a refusal
    // still tests as true.
    auto done = auth::switch_account(client, server.url(), "tok", "ACC 1/&x", jar);
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_EQ(*done, std::nullopt);
    EXPECT_EQ(jar.entries.at("JSESSIONID"), "switched");
    const auto request = server.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    // Unescaped, the & would start another query parameter and cut the id short at "ACC 1/".
    EXPECT_EQ(request.target, "/api/accounts/switch?accountId=ACC%201%2F%26x");
    EXPECT_EQ(request.body, "");
    EXPECT_THAT(
        request.header_names(),
        ElementsAre("Host", "User-Agent", "Content-Type", "Accept", "Accept-Language",
                    "Accept-Encoding", "X-Requested-With", "X-CSRF-Token", "Sec-CH-UA",
                    "Sec-CH-UA-Mobile", "Sec-CH-UA-Platform", "Sec-Fetch-Dest", "Sec-Fetch-Mode",
                    "Sec-Fetch-Site", "Origin", "Referer", "Cookie", "Content-Length"));
    EXPECT_EQ(request.header("X-CSRF-Token"), "tok");
    EXPECT_EQ(request.header("Cookie"), "JSESSIONID=old");
}

TEST(SwitchAccount, RefusedAnswerIsLoggedAndCountsAsSuccess) {
    LoopbackHttpServer server([](const ReceivedRequest&) {
        return CannedResponse{403, {{"Set-Cookie", "after=403"}}, "{\"error\":\"forbidden\"}"};
    });
    net::HttpClient client;
    CookieJar jar;
    ::testing::internal::CaptureStderr();
    auto done = auth::switch_account(client, server.url(), "tok", "A1", jar);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(done);
    // The reason comes back as the value, worded as session_refusal words it, and the cookies of
    // the refusing answer are merged all the same.
    EXPECT_EQ(*done, "HTTP 403");
    EXPECT_EQ(log, "[auth] switch_account got 403 for account A1: {\"error\":\"forbidden\"}\n");
    EXPECT_EQ(jar.entries.at("after"), "403");
}

TEST(SwitchAccount, NoAnswerIsAnHttpError) {
    const tarnwick::testing::RefusingPort closed;
    net::HttpClient client;
    CookieJar jar;
    auto done = auth::switch_account(client, "http://127.0.0.1:" + std::to_string(closed.port()),
                                     "tok", "A1", jar);
    // With no HTTP answer there is no status to report as a refusal, so the outer result itself
    // fails.
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind(), Error::Kind::Http);
}

TEST(RestHeaders, CarryTokenTrackingIdAndCookieInOrder) {
    const auto headers = auth::rest_headers("https://p.example", "tok", "track", "a=1");
    // Stops the test on a wrong count, since the fixed positions below could otherwise read past
    // the end.
    ASSERT_EQ(headers.size(), 16u);
    EXPECT_EQ(headers[5], (std::pair<std::string, std::string>{"X-CSRF-Token", "tok"}));
    EXPECT_EQ(headers[6],
              (std::pair<std::string, std::string>{"X-Atmosphere-tracking-id", "track"}));
    EXPECT_EQ(headers[13], (std::pair<std::string, std::string>{"Origin", "https://p.example"}));
    EXPECT_EQ(headers[14], (std::pair<std::string, std::string>{"Referer", "https://p.example/"}));
    EXPECT_EQ(headers[15], (std::pair<std::string, std::string>{"Cookie", "a=1"}));
    EXPECT_EQ(auth::settings_headers("tok", "a=1"),
              (net::Headers{{"Content-Type", "application/json; charset=UTF-8"},
                            {"X-CSRF-Token", "tok"},
                            {"Cookie", "a=1"}}));
}

}  // namespace
}  // namespace tarnwick::dxtrade
