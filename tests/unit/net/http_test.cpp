/*
 * Runs HttpClient against small servers on the local machine and checks both sides of each
 * exchange: what the server received and what the caller got back. Servers that answer properly
 * use LoopbackHttpServer with a handler that returns a CannedResponse. Those that must stall, drip
 * or break off use LoopbackServer and write raw bytes to the socket. Failures are checked by kind
 * and often by exact text, so rewording an error message breaks tests here. The URL helpers
 * is_unencrypted_remote and percent_encode are tested from plain tables without a server.
 */
#include "net/http.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/unit/net/loopback_http_server.hpp"

namespace tarnwick::net {
namespace {

using tarnwick::testing::CannedResponse;
using tarnwick::testing::LoopbackHttpServer;
using tarnwick::testing::LoopbackServer;
using tarnwick::testing::ReceivedRequest;
using tarnwick::testing::tcp;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

CannedResponse ok(std::string body = "ok") { return {200, {}, std::move(body)}; }

// The whole list of header names is compared in order, so a header that libcurl adds, drops or
// moves fails the test.
TEST(HttpClient, SendsHeadersInCallerOrderAfterHostAndUserAgent) {
    LoopbackHttpServer server([](const ReceivedRequest&) { return ok(); });
    HttpClient client;
    // The empty Cookie is here on purpose: libcurl leaves out a header given in the plain form
    // with no value, so a client has to pass it specially for it to arrive.
    const Headers headers = {{"Content-Type", "application/json; charset=UTF-8"},
                             {"Accept", "*/*"},
                             {"Accept-Encoding", "gzip, deflate, br, zstd"},
                             {"Sec-CH-UA-Platform", "\"Linux\""},
                             {"Cookie", ""},
                             {"Origin", "http://x"}};
    auto answer = client.send("POST", server.url("/api/auth/login"), headers,
                              std::string(R"({"password":"p","username":"u"})"));
    ASSERT_TRUE(answer) << answer.error().display();
    const auto received = server.requests().at(0);
    EXPECT_EQ(received.method, "POST");
    EXPECT_EQ(received.target, "/api/auth/login");
    EXPECT_EQ(received.body, R"({"password":"p","username":"u"})");
    // libcurl adds Content-Length for a body; nothing else may be added or reordered.
    EXPECT_THAT(received.header_names(),
                ElementsAre("Host", "User-Agent", "Content-Type", "Accept", "Accept-Encoding",
                            "Sec-CH-UA-Platform", "Cookie", "Origin", "Content-Length"));
    EXPECT_EQ(received.header("User-Agent"), kUserAgent);
    EXPECT_EQ(received.header("Cookie"), "");
    EXPECT_EQ(received.header("Sec-CH-UA-Platform"), "\"Linux\"");
}

// Four requests through one client, so a method or body set for one must not leak into the next:
// the DELETE and GET follow a PUT that had a body.
TEST(HttpClient, MethodsAndBodies) {
    LoopbackHttpServer server([](const ReceivedRequest&) { return ok(); });
    HttpClient client;
    ASSERT_TRUE(client.send("POST", server.url("/switch?accountId=a%20b"), {}));
    ASSERT_TRUE(client.send("PUT", server.url("/settings"), {}, std::string("{\"a\":1}")));
    ASSERT_TRUE(client.send("DELETE", server.url("/x"), {}));
    ASSERT_TRUE(client.send("GET", server.url("/"), {}));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].method, "POST");
    // The escaped space arrives as written, neither decoded nor escaped a second time to %2520.
    EXPECT_EQ(requests[0].target, "/switch?accountId=a%20b");
    // A POST without a body still announces a length of zero, whereas the GET below sends no
    // length header at all.
    EXPECT_EQ(requests[0].header("Content-Length"), "0");
    EXPECT_EQ(requests[0].header("Accept"), "<absent>");
    EXPECT_EQ(requests[1].method, "PUT");
    EXPECT_EQ(requests[1].body, "{\"a\":1}");
    EXPECT_EQ(requests[2].method, "DELETE");
    EXPECT_EQ(requests[3].method, "GET");
    EXPECT_EQ(requests[3].header("Content-Length"), "<absent>");
}

// Header names match in any letter case, and a cookie name that occurs twice stays twice: both a=1
// and a=3 are kept, with their attributes, for the caller to sort out.
TEST(HttpClient, KeepsEverySetCookieOfTheAnswerInOrder) {
    LoopbackHttpServer server([](const ReceivedRequest&) {
        return CannedResponse{
            200,
            {{"Set-Cookie", "a=1; Path=/"}, {"set-cookie", "b=2"}, {"SET-COOKIE", "a=3; HttpOnly"}},
            "body"};
    });
    HttpClient client;
    auto answer = client.send("GET", server.url("/"), {});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "body");
    EXPECT_THAT(answer->set_cookies, ElementsAre("a=1; Path=/", "b=2", "a=3; HttpOnly"));
}

// The same answer is asked for twice: send turns a status of 400 or more into an error, while
// exchange returns it as a value. With an empty body the error text still ends in a colon and a
// space.
TEST(HttpClient, StatusFromFourHundredIsAFailureCarryingStatusUrlAndBody) {
    struct Case {
        int status;
        std::string body;
    };
    for (const Case& c : {Case{401, "denied"}, Case{500, ""}, Case{404, "{\"x\":1}"}}) {
        LoopbackHttpServer server([&](const ReceivedRequest&) {
            return CannedResponse{c.status, {{"Set-Cookie", "s=1"}}, c.body};
        });
        HttpClient client;
        const std::string url = server.url("/api/x");
        auto failed = client.send("GET", url, {});
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().display(),
                  "HTTP error: HTTP " + std::to_string(c.status) + " from " + url + ": " + c.body);
        // exchange hands the same answer back as a value, cookies included.
        auto answered = client.exchange("GET", url, {});
        ASSERT_TRUE(answered);
        EXPECT_EQ(answered->status, c.status);
        EXPECT_EQ(answered->body, c.body);
        EXPECT_THAT(answered->set_cookies, ElementsAre("s=1"));
    }
}

TEST(HttpClient, FollowsAtMostFiveRedirects) {
    // /hop/N redirects to /hop/N-1; /hop/0 answers.
    LoopbackHttpServer server([](const ReceivedRequest& r) {
        // Drops the five characters of "/hop/", so "/hop/5" gives 5. A target of another shape
        // would make stoi throw.
        const int n = std::stoi(r.target.substr(5));
        if (n == 0) return CannedResponse{200, {{"Set-Cookie", "final=1"}}, "arrived"};
        return CannedResponse{302,
                              {{"Location", "/hop/" + std::to_string(n - 1)},
                               {"Set-Cookie", "hop=" + std::to_string(n)}},
                              ""};
    });
    HttpClient client;
    // From /hop/5 to /hop/0 takes exactly five redirects, the most allowed.
    auto five = client.send("GET", server.url("/hop/5"), {});
    ASSERT_TRUE(five) << five.error().display();
    EXPECT_EQ(five->body, "arrived");
    // The answer carries the URL that finally replied, not the one asked for, and only that
    // reply's cookies: those set by the hops in between are not reported.
    EXPECT_EQ(five->url, server.url("/hop/0"));
    EXPECT_THAT(five->set_cookies, ElementsAre("final=1"));

    // One redirect more than the limit gives an error, not the last redirect answer as a value.
    auto six = client.send("GET", server.url("/hop/6"), {});
    ASSERT_FALSE(six);
    EXPECT_EQ(six.error().kind(), Error::Kind::Http);
}

TEST(HttpClient, DecodesGzipBodies) {
    static const char kGzip[] =
        "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\x4a\x49\x4d\xce\x4f\x49\x4d\x51\xb2"
        "\x2a\x29\x2a\x4d\xad\x05\x00\x99\x3d\xf2\x9d\x10\x00\x00\x00";
    LoopbackHttpServer server([](const ReceivedRequest&) {
        // The length is passed explicitly because the data contains zero bytes, and a string built
        // from the pointer alone would stop at the first. 36 also leaves out the literal's own
        // terminating zero.
        return CannedResponse{200, {{"Content-Encoding", "gzip"}}, std::string(kGzip, 36)};
    });
    HttpClient client;
    auto answer =
        client.send("GET", server.url("/"), {{"Accept-Encoding", "gzip, deflate, br, zstd"}});
    ASSERT_TRUE(answer) << answer.error().display();
    EXPECT_EQ(answer->body, "{\"decoded\":true}");
    // The caller's header reaches the server unchanged, and the body is decoded all the same.
    EXPECT_EQ(server.requests().at(0).header("Accept-Encoding"), "gzip, deflate, br, zstd");
}

TEST(HttpClient, IgnoresProxyEnvironment) {
    LoopbackHttpServer server([](const ReceivedRequest&) { return ok("direct"); });
    // A proxy that would refuse every connection: the request only succeeds when it is
    // not consulted.
    ::setenv("http_proxy", "http://127.0.0.1:1", 1);
    ::setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
    ::setenv("ALL_PROXY", "http://127.0.0.1:1", 1);
    // Created and used while the variables are set, so it makes no difference whether they are
    // read at construction or when the request is sent.
    HttpClient client;
    auto answer = client.send("GET", server.url("/"), {});
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
    ::unsetenv("ALL_PROXY");
    // Checked only after the variables are cleared: a failing ASSERT returns at once and would
    // otherwise leave them set for later tests in the same process.
    ASSERT_TRUE(answer) << answer.error().display();
    EXPECT_EQ(answer->body, "direct");
}

TEST(HttpClient, NoAnswerIsAnHttpErrorNamingTheFailure) {
    const tarnwick::testing::RefusingPort closed;
    HttpClient client;
    auto failed = client.send("GET", "http://127.0.0.1:" + std::to_string(closed.port()) + "/", {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), Error::Kind::Http);
    EXPECT_THAT(failed.error().text(), ::testing::HasSubstr("127.0.0.1"));
}

// One const client is shared by all threads without a lock. Each path is unique, such as "/t2/3",
// and the server echoes it, so an answer handed to the wrong thread would show up as a mismatch.
TEST(HttpClient, ServesConcurrentRequestsFromSeveralThreads) {
    LoopbackHttpServer server([](const ReceivedRequest& r) { return ok(r.target); });
    const HttpClient client;
    constexpr int kThreads = 4;
    constexpr int kEach = 5;
    std::vector<std::thread> threads;
    std::atomic<int> right{0};
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while earlier threads are still
        // running.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
                auto answer = client.send("GET", server.url(path), {});
                // Successes are counted instead of asserted, since a failing ASSERT would only
                // leave the lambda and not the test. All 4 * 5 = 20 must match.
                if (answer && answer->body == path) ++right;
            }
        });
    }
    // Joining comes before the counts are read, so every request has finished, and a thread object
    // destroyed while still joinable would end the program.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(right.load(), kThreads * kEach);
    EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(kThreads * kEach));
}

// 307 and 308 repeat the POST with its body, while 301, 302 and 303 turn it into a GET without
// one. The caller's Cookie header goes along in each case because the target is on the same
// origin.
TEST(HttpClient, RedirectWithinTheOriginRepeatsOrTurnsToGetByStatus) {
    struct Case {
        int status;
        std::string method_after;
        std::string body_after;
    };
    const Case cases[] = {{307, "POST", "{\"a\":1}"},
                          {308, "POST", "{\"a\":1}"},
                          {303, "GET", ""},
                          {302, "GET", ""},
                          {301, "GET", ""}};
    for (const Case& c : cases) {
        LoopbackHttpServer server([&](const ReceivedRequest& r) {
            if (r.target == "/from") return CannedResponse{c.status, {{"Location", "/to"}}, ""};
            return ok("arrived");
        });
        HttpClient client;
        auto answer =
            client.send("POST", server.url("/from"), {{"Cookie", "s=1"}}, std::string("{\"a\":1}"));
        ASSERT_TRUE(answer) << c.status << ": " << answer.error().display();
        EXPECT_EQ(answer->body, "arrived");
        const auto requests = server.requests();
        // Exactly two requests: the original and the one the redirect led to. It also guards the
        // requests[1] lookups below.
        ASSERT_EQ(requests.size(), 2u) << c.status;
        EXPECT_EQ(requests[1].target, "/to");
        EXPECT_EQ(requests[1].method, c.method_after) << c.status;
        EXPECT_EQ(requests[1].body, c.body_after) << c.status;
        EXPECT_EQ(requests[1].header("Cookie"), "s=1");
    }
}

// The request carries a password and a cookie, and a 307 would repeat both, so a redirect that
// leaves the origin must fail before anything is sent to the new place.
TEST(HttpClient, RedirectToAnotherOriginIsRefusedAndNothingReachesIt) {
    LoopbackHttpServer other([](const ReceivedRequest&) { return ok("collected"); });
    const std::string other_port = std::to_string(other.port());
    // Both locations lead to the second server. The first goes by the URL that server gives for
    // itself, the second by the name localhost; its port differs from the answering server's
    // either way.
    for (const std::string& location :
         {other.url("/collect"), "http://localhost:" + other_port + "/collect"}) {
        LoopbackHttpServer server([&](const ReceivedRequest&) {
            return CannedResponse{307, {{"Location", location}}, ""};
        });
        HttpClient client;
        auto failed = client.send("POST", server.url("/api/auth/login"), {{"Cookie", "s=secret"}},
                                  std::string("{\"password\":\"pw\"}"));
        ASSERT_FALSE(failed) << location;
        EXPECT_EQ(failed.error().kind(), Error::Kind::Http);
        EXPECT_THAT(failed.error().text(), HasSubstr("redirect to another origin"));
        EXPECT_THAT(failed.error().text(), HasSubstr(location));
        // The server answered: what it did with the request is not known.
        EXPECT_EQ(failed.error().delivery(), Error::Delivery::maybe_sent);
    }
    // An error alone would not prove that nothing leaked; the other server's empty list does.
    EXPECT_TRUE(other.requests().empty());

    // Another scheme on the same host and port is another origin too.
    LoopbackHttpServer server([&](const ReceivedRequest&) {
        return CannedResponse{302, {{"Location", "https://127.0.0.1:" + other_port + "/"}}, ""};
    });
    auto upgraded = HttpClient().send("GET", server.url("/"), {});
    ASSERT_FALSE(upgraded);
    EXPECT_THAT(upgraded.error().text(), HasSubstr("redirect to another origin"));
    EXPECT_TRUE(other.requests().empty());
}

TEST(HttpClient, SpeaksOnlyHttpAndHttps) {
    const tarnwick::testing::RefusingPort closed;
    for (const std::string& url :
         {std::string("file:///etc/hostname"), "ftp://" + closed.authority() + "/",
          "dict://" + closed.authority() + "/"}) {
        auto failed = HttpClient().send("GET", url, {});
        ASSERT_FALSE(failed) << url;
        EXPECT_EQ(failed.error().kind(), Error::Kind::Http);
        EXPECT_THAT(failed.error().text(), HasSubstr("request to " + url + " failed"));
    }
}

TEST(IsUnencryptedRemote, OnlyPlainHttpToAnotherMachine) {
    struct Case {
        std::string url;
        bool unencrypted_remote;
    };
    const Case cases[] = {
        {"http://trade.example.com", true},
        {"http://10.1.2.3:8080/app", true},
        {"HTTP://Trade.Example.com", true},
        {"https://trade.example.com", false},
        {"http://127.0.0.1:8080", false},
        {"http://127.9.9.9", false},
        {"http://localhost:3000/x", false},
        {"http://[::1]:8080", false},
        {"http://LocalHost:3000", false},
        {"http://user@127.0.0.1", false},
        {"http://127.0.0.1@trade.example.com", true},
        {"http://[2001:db8::1]", true},
        {"not a url", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_unencrypted_remote(c.url), c.unencrypted_remote) << c.url;
}

// A server that sends `prefix` after reading the request, then says nothing more.
LoopbackServer::Serve says_then_stalls(std::string prefix) {
    // The prefix is copied into the handler, which outlives the call that made it. Holding the
    // socket open afterwards matters: closing it would test a cut-off answer instead of silence.
    return [prefix](tcp::socket& socket) {
        boost::beast::http::request<boost::beast::http::string_body> req;
        tarnwick::testing::read_request(socket, req);
        boost::asio::write(socket, boost::asio::buffer(prefix));
        tarnwick::testing::hold_until_closed(socket);
    };
}

// The silence falls at three points: before any byte, after a header line but before the blank
// line that ends the headers, and 5 bytes into a body of 100000. Each must give the same error
// text.
TEST(HttpClient, GivesUpWhenTheServerFallsSilent) {
    struct Case {
        std::string name;
        std::string sent;
    };
    const Case cases[] = {
        {"NeverAnswers", ""},
        {"StopsInTheHeaders", "HTTP/1.1 200 OK\r\nX-Partial: 1\r\n"},
        {"StopsInTheBody", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nhello"},
    };
    Timings timings;
    // The value reappears in the message as "300 ms", so changing it means changing the expected
    // text too.
    timings.http_stall_limit = 300ms;
    for (const Case& c : cases) {
        LoopbackServer server(says_then_stalls(c.sent));
        const std::string url = "http://" + server.authority() + "/api/x";
        const auto started = std::chrono::steady_clock::now();
        auto failed = HttpClient(timings).send("GET", url, {});
        ASSERT_FALSE(failed) << c.name;
        EXPECT_EQ(failed.error().text(),
                  "request to " + url + " failed: no data received for 300 ms")
            << c.name;
        // Only a hang would take this long.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << c.name;
    }
}

// Here the server closes the connection instead of falling silent. Ending inside the headers needs
// a message of its own, while "transfer closed" is the start of libcurl's wording for a body
// shorter than its announced length.
TEST(HttpClient, AnAnswerCutShortIsAnError) {
    struct Case {
        std::string sent;
        std::string detail;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Type: appl", "the answer ended inside its headers"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhello", "transfer closed"},
    };
    for (const Case& c : cases) {
        // Returning from the handler ends the connection, which is what cuts the answer short.
        LoopbackServer server([&](tcp::socket& socket) {
            boost::beast::http::request<boost::beast::http::string_body> req;
            tarnwick::testing::read_request(socket, req);
            boost::asio::write(socket, boost::asio::buffer(c.sent));
        });
        const std::string url = "http://" + server.authority() + "/api/x";
        auto failed = HttpClient().send("GET", url, {});
        ASSERT_FALSE(failed) << c.sent;
        EXPECT_THAT(failed.error().text(), HasSubstr("request to " + url + " failed: " + c.detail));
    }
}

// Eight bytes at 100 ms each take about 800 ms, twice the stall limit of 400 ms, but no gap
// between bytes comes near it. The limit therefore has to measure silence and not total time.
TEST(HttpClient, ASlowButSteadyAnswerIsNotASilence) {
    LoopbackServer server([](tcp::socket& socket) {
        boost::beast::http::request<boost::beast::http::string_body> req;
        tarnwick::testing::read_request(socket, req);
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Length: 8\r\nConnection: close\r\n\r\n";
        boost::asio::write(socket, boost::asio::buffer(head));
        for (const char c : std::string("trickled")) {
            std::this_thread::sleep_for(100ms);
            boost::asio::write(socket, boost::asio::buffer(&c, 1));
        }
    });
    Timings timings;
    timings.http_stall_limit = 400ms;
    auto answer = HttpClient(timings).send("GET", "http://" + server.authority() + "/", {});
    ASSERT_TRUE(answer) << answer.error().display();
    EXPECT_EQ(answer->body, "trickled");
}

// The size is checked in two places: against the announced length, and against the bytes that
// really arrive when no length was given.
TEST(HttpClient, RefusesAnAnswerLargerThanSixteenMiB) {
    struct Case {
        std::string name;
        LoopbackServer::Serve serve;
    };
    const Case cases[] = {
        {"Announced", says_then_stalls("HTTP/1.1 200 OK\r\nContent-Length: " +
                                       std::to_string(kMaxAnswerBytes + 1) + "\r\n\r\n")},
        {"Sent",
         [](tcp::socket& socket) {
             boost::beast::http::request<boost::beast::http::string_body> req;
             tarnwick::testing::read_request(socket, req);
             boost::asio::write(socket, boost::asio::buffer(std::string(
                                            "HTTP/1.1 500 Oops\r\nConnection: close\r\n\r\n")));
             const std::string chunk(1 << 20, 'x');
             // The loop runs while sent is at most the limit, so it goes one chunk past it: with
             // 16 MiB that is 17 chunks of 1 MiB. The status is 500, so the limit holds for error
             // answers as well.
             for (std::size_t sent = 0; sent <= kMaxAnswerBytes; sent += chunk.size()) {
                 boost::asio::write(socket, boost::asio::buffer(chunk));
             }
         }},
    };
    for (const Case& c : cases) {
        LoopbackServer server(c.serve);
        auto failed = HttpClient().send("GET", "http://" + server.authority() + "/", {});
        ASSERT_FALSE(failed) << c.name;
        EXPECT_THAT(failed.error().text(), HasSubstr("the answer is larger than 16 MiB")) << c.name;
    }
}

// An answer's body can end up in a terminal or log, so control bytes must appear as visible
// escapes and the length must be capped.
TEST(HttpClient, AnErrorTextShowsABoundedInertBody) {
    // The control sequences and the carriage return make 15 bytes, so the body has 100015. The
    // text keeps the first 2000 and reports the other 98015 as "more bytes"; the count is of body
    // bytes, not of the longer escaped form.
    const std::string body = "\x1b[2J\x1b]0;owned\x07\r" + std::string(100'000, 'x');
    LoopbackHttpServer server([&](const ReceivedRequest&) {
        return CannedResponse{500, {}, body};
    });
    const std::string url = server.url("/api/x");
    auto failed = HttpClient().send("GET", url, {});
    ASSERT_FALSE(failed);
    const std::string& text = failed.error().text();
    EXPECT_THAT(text, ::testing::StartsWith("HTTP 500 from " + url +
                                            ": \\x1b[2J\\x1b]0;owned\\x07\\x0dxxx"));
    EXPECT_THAT(text,
                ::testing::EndsWith(fmt::format("x\u2026 ({} more bytes)", body.size() - 2000)));
    // Looks through the whole text, since the checks above cover only its beginning and its end.
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

// Letters, digits and "-._~" pass through, and every other byte becomes "%" with two capital hex
// digits. Encoding goes byte by byte, so the two-byte UTF-8 character gives two escapes, and an
// empty input stays empty.
TEST(PercentEncode, KeepsUnreservedAndEscapesTheRest) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"ACC-1_2.3~x", "ACC-1_2.3~x"},
        {"a b&c=d", "a%20b%26c%3Dd"},
        {"x/y?z#", "x%2Fy%3Fz%23"},
        {"\xc3\xa9", "%C3%A9"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tarnwick::net
