// tarnwick-cli against the DXtrade simulator over loopback: the reports, the account
// switch, the live-account guard, login and WebSocket failures, TLS, and what the platform
// received. The CLI runs under a private session keyring with its own HOME.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/integration/dxtrade/cli_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using dxtest::CliAgainstSimulator;
using dxtest::CliRun;
using dxtest::header;
using dxtest::header_names;
using Simulator = dxtest::ScenarioSimulator;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

TEST_F(CliAgainstSimulator, StatusReportAndWhatThePlatformReceived) {
    Simulator sim(dir_, "paper.json");
    // Without a port there is nothing to connect to, so the test stops here.
    ASSERT_GT(sim.port(), 0);
    // Two trailing slashes: all of them go.
    write_config(url(sim) + "//", "id = \"PAPER-1\"");
    const CliRun run = run_cli("status");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The whole text is compared, so standard output must hold the report and nothing else; the
    // [connect] progress lines belong on standard error.
    EXPECT_EQ(run.out,
              "=== Account Status ===\n"
              "Account:  PAPER-1 (PC1)\n"
              "Type:     Paper\n"
              "Currency: USD\n"
              "\n"
              "--- Metrics ---\n"
              "Equity:               5000.50\n"
              "Cash Balance:         1200.25\n"
              "Open P&L:              -12.50\n"
              "\n"
              "Positions: 1\n"
              "Orders:    1\n");
    // The target equals the current account, hence needs_new_ws=false: the switch is still
    // requested, but the existing socket stays in use.
    EXPECT_THAT(run.err, HasSubstr("[connect] Account switch: target=PAPER-1, "
                                   "current=Some(\"PAPER-1\"), needs_new_ws=false\n"
                                   "[connect] Pre-drain short locate: 0 destinations, 0 requests\n"
                                   "[connect] Post-drain short locate: 0 destinations, 0 requests\n"
                                   "[connect] Final short locate: 0 destinations, 0 requests\n"));
    // A "Saved" line belongs to the move to a new socket, which does not happen here. The password
    // that the login body below carries must not show up in the log either.
    EXPECT_THAT(run.err, Not(HasSubstr("Saved")));
    EXPECT_THAT(run.err, Not(HasSubstr("it-pass")));

    const auto http = sim.records_of("http");
    // Exactly three requests in this order: login page, login, account switch. The ASSERT also
    // guards the indexing below.
    ASSERT_EQ(http.size(), 3u);
    const json& page = http[0];
    EXPECT_EQ(page.at("method"), "GET");
    EXPECT_EQ(page.at("target"), "/");
    // ElementsAre compares the order as well as the names, so an added, dropped or moved header
    // fails the test.
    EXPECT_THAT(header_names(page),
                ElementsAre("Host", "User-Agent", "Accept", "Accept-Language", "Accept-Encoding",
                            "Sec-CH-UA", "Sec-CH-UA-Mobile", "Sec-CH-UA-Platform", "Sec-Fetch-Dest",
                            "Sec-Fetch-Mode", "Sec-Fetch-Site", "Sec-Fetch-User",
                            "Upgrade-Insecure-Requests"));
    EXPECT_EQ(header(page, "Sec-CH-UA"),
              R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")");

    const json& login = http[1];
    EXPECT_EQ(login.at("method"), "POST");
    EXPECT_EQ(login.at("target"), "/api/auth/login");
    // Compared as text, so the key order and the absence of spaces count too.
    EXPECT_EQ(login.at("body"), R"({"password":"it-pass","username":"it-user"})");
    EXPECT_THAT(header_names(login),
                ElementsAre("Host", "User-Agent", "Content-Type", "Accept", "Accept-Language",
                            "Accept-Encoding", "X-Requested-With", "Sec-CH-UA", "Sec-CH-UA-Mobile",
                            "Sec-CH-UA-Platform", "Sec-Fetch-Dest", "Sec-Fetch-Mode",
                            "Sec-Fetch-Site", "Origin", "Referer", "Cookie", "Content-Length"));
    // The configured URL ended in two slashes. Origin has to come out with none and Referer with
    // exactly one, which shows that they were removed before either value was built.
    EXPECT_EQ(header(login, "Origin"), url(sim));
    EXPECT_EQ(header(login, "Referer"), url(sim) + "/");
    // These are the cookies from before the login. Their order in the header is not fixed, so both
    // orders pass.
    const std::string page_cookies = header(login, "Cookie");
    EXPECT_TRUE(page_cookies == "JSESSIONID=page-1; lang=en" ||
                page_cookies == "lang=en; JSESSIONID=page-1")
        << page_cookies;

    // at(0) throws when no handshake was recorded, which fails the test here rather than reading
    // past the end.
    const json handshake = sim.records_of("ws_handshake").at(0);
    // The content type is text/x-gwt-rpc; charset=UTF-8 in query encoding: the slash becomes %2F,
    // the semicolon %3B, the space a plus and the equals sign %3D.
    EXPECT_EQ(handshake.at("target"),
              "/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-"
              "javascript&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true&"
              "Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true&"
              "sessionState=dx-new&guest-mode=false");
    EXPECT_THAT(header_names(handshake),
                ElementsAre("Host", "Cookie", "Origin", "Connection", "Upgrade",
                            "Sec-WebSocket-Version", "Sec-WebSocket-Key"));
    EXPECT_EQ(header(handshake, "Host"), "127.0.0.1:" + std::to_string(sim.port()));
    // The login answer replaced the session cookie, page-1 becoming auth-1, while lang from the
    // login page was kept. The handshake therefore has to use the merged cookies, not those of
    // either answer alone.
    const std::string ws_cookies = header(handshake, "Cookie");
    EXPECT_TRUE(ws_cookies == "JSESSIONID=auth-1; lang=en" ||
                ws_cookies == "lang=en; JSESSIONID=auth-1")
        << ws_cookies;

    const json& switched = http[2];
    EXPECT_EQ(switched.at("method"), "POST");
    EXPECT_EQ(switched.at("target"), "/api/accounts/switch?accountId=PAPER-1");
    // The token goes with the switch request, while the header list of the login above has no
    // X-CSRF-Token.
    EXPECT_EQ(header(switched, "X-CSRF-Token"), "csrf-it-42");
    EXPECT_EQ(header(switched, "X-Atmosphere-tracking-id"), "<absent>");
    // The user already has a STOCK route: no settings frame.
    EXPECT_TRUE(sim.records_of("ws_frame").empty());
}

TEST_F(CliAgainstSimulator, PositionAndOrderReportsShowTheStreamedRecords) {
    struct Case {
        std::string command;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"positions", {"AAPL", "1900.00", "190.00"}},
        {"orders", {"MSFT", "400.25", "WORKING"}},
    };
    // Each row gets its own simulator, and the configuration is written again because it contains
    // that simulator's address.
    for (const Case& c : cases) {
        Simulator sim(dir_, "paper.json");
        write_config(url(sim), "id = \"PAPER-1\"");
        const CliRun run = run_cli(c.command);
        ASSERT_EQ(run.exit_code, 0) << c.command << ": " << run.err;
        // Only the values are looked for, not their place, so the table layout can change without
        // breaking this test.
        for (const std::string& text : c.shown) EXPECT_THAT(run.out, HasSubstr(text)) << c.command;
    }
}

TEST_F(CliAgainstSimulator, AccountsReportWithoutConfiguredAccount) {
    Simulator sim(dir_, "paper.json");
    // No account id is configured, so the run has to work with the account the platform reports as
    // current.
    write_config(url(sim), "");
    const CliRun run = run_cli("accounts");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The star marks the current account. Account 77 is live, yet the run succeeds without
    // allow_live: a live account in the list does not trip the guard when the current one is a
    // paper account.
    EXPECT_EQ(run.out,
              "=== Accounts ===\n"
              "  PAPER-1 (PC1) - Paper STOCK *\n"
              "  77 (LC7) - Live STOCK, OPTION\n");
    // The current account becomes the target: the switch still happens.
    EXPECT_THAT(run.err, HasSubstr("[connect] Account switch: target=PAPER-1"));
}

TEST_F(CliAgainstSimulator, SwitchToAnotherAccountOpensANewSocketAndCarriesLocatesOver) {
    Simulator sim(dir_, "switch.json");
    write_config(url(sim), "id = \"PAPER-2\"");
    const CliRun run = run_cli("status");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("Account:  PAPER-2 (SECOND)\n"));
    EXPECT_THAT(run.out, HasSubstr("Equity:               2222.00\n"));
    // The counts trace the carry-over: 3 destinations are known on the old socket and saved, the
    // new socket starts with 0, and the final count is 3 again. Without the restore the last line
    // would report 0.
    EXPECT_THAT(run.err,
                HasSubstr("[connect] Account switch: target=PAPER-2, current=Some(\"PAPER-1\"), "
                          "needs_new_ws=true\n"
                          "[connect] Pre-drain short locate: 3 destinations, 0 requests\n"
                          "[connect] Post-drain short locate: 3 destinations, 0 requests\n"
                          "[connect] Saved 3 destinations and 0 locates before new WS\n"
                          "[connect] New WS handshake: 0 destinations, 0 requests\n"
                          "[connect] Final short locate: 3 destinations, 0 requests\n"));

    const auto handshakes = sim.records_of("ws_handshake");
    ASSERT_EQ(handshakes.size(), 2u);
    // The second socket carries the cookie the switch answer set.
    EXPECT_THAT(header(handshakes[1], "Cookie"), HasSubstr("JSESSIONID=after-switch"));
    // Index 2 is the switch, after the login page and the login.
    EXPECT_EQ(sim.records_of("http").at(2).at("target"), "/api/accounts/switch?accountId=PAPER-2");
    // No STOCK route known and none set by the user: SMART goes out on the new socket.
    const auto frames = sim.records_of("ws_frame");
    // One frame over both sockets: the route is saved once and not repeated after the move.
    ASSERT_EQ(frames.size(), 1u);
    // The setting's key is built from the account and its type, here PAPER-2 and STOCK. It must
    // name the target account, not PAPER-1, which was current at the start.
    EXPECT_EQ(frames[0].at("text"),
              R"({"body":{"settings":{"DEFAULT_ORDER_ROUTE_PAPER-2 STOCK":"SMART"}},)"
              R"("type":"SAVE_USER_SETTINGS"})");
}

TEST_F(CliAgainstSimulator, LiveAccountGuard) {
    struct Case {
        std::string scenario;
        std::string message;
    };
    // The first row has a flag that says live, the second has no flag at all. An unknown account
    // kind is refused like a live one, so a missing flag cannot open the way to trading.
    const Case cases[] = {
        {"live.json",
         "Connection failed: live account guard: account LIVE-9 is not a paper account "
         "(paperMoney=Some(false)). Set allow_live = true to trade on live accounts.\n"},
        {"no_paper_flag.json",
         "Connection failed: live account guard: account ACC-3 is not a paper account "
         "(paperMoney=None). Set allow_live = true to trade on live accounts.\n"},
    };
    for (const auto& c : cases) {
        Simulator sim(dir_, c.scenario);
        write_config(url(sim), "");
        const CliRun run = run_cli("status");
        // EXPECT rather than ASSERT lets the second row run even when the first one fails.
        EXPECT_EQ(run.exit_code, 1) << c.scenario;
        EXPECT_THAT(run.err, HasSubstr(c.message));
        // The guard acts before any part of the report is printed.
        EXPECT_EQ(run.out, "");
    }
}

// Uses the same scenario that LiveAccountGuard sees refused; the allow_live line in the
// configuration makes the difference.
TEST_F(CliAgainstSimulator, AllowLiveSkipsTheGuard) {
    Simulator sim(dir_, "live.json");
    write_config(url(sim), "allow_live = true");
    const CliRun run = run_cli("status");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("Account:  LIVE-9"));
}

TEST_F(CliAgainstSimulator, FailedLogin) {
    Simulator sim(dir_, "paper.json");
    // The third argument replaces the password it-pass that the other tests log in with.
    write_config(url(sim), "id = \"PAPER-1\"", "wrong-pass");
    const CliRun run = run_cli("status");
    EXPECT_EQ(run.exit_code, 1);
    // The JSON appears indented by two spaces inside the error, so the reason is readable to the
    // user. The message must not repeat the password that was tried, which the next check covers.
    EXPECT_THAT(run.err, HasSubstr("Connection failed: login failed: Login failed: {\n"
                                   "  \"loginInfoTO\": {\n"
                                   "    \"reason\": \"INVALID_CREDENTIALS\",\n"
                                   "    \"successful\": false\n  }\n}\n"));
    EXPECT_THAT(run.err, Not(HasSubstr("wrong-pass")));
    // The failed login ends the run before a WebSocket is opened.
    EXPECT_TRUE(sim.records_of("ws_handshake").empty());
}

TEST_F(CliAgainstSimulator, LoginPageAnswering500) {
    Simulator sim(dir_, "login_page_500.json");
    write_config(url(sim) + "/", "");
    const CliRun run = run_cli("status");
    EXPECT_EQ(run.exit_code, 1);
    // The address in the message has no trailing slash although the configured one does, so the
    // error shows the trimmed URL followed by the body of the answer.
    EXPECT_THAT(run.err, HasSubstr("Connection failed: HTTP error: HTTP 500 from " + url(sim) +
                                   ": maintenance window\n"));
    // One request in total: the failed page is not fetched again and no login is sent after it.
    EXPECT_EQ(sim.records_of("http").size(), 1u);
}

TEST_F(CliAgainstSimulator, AStreamThatEndsWithoutAccountDataFailsTheRun) {
    Simulator sim(dir_, "stream_closed.json");
    // Even with live accounts allowed, an empty account is not reported as one.
    write_config(url(sim), "allow_live = true");
    const CliRun run = run_cli("positions");
    EXPECT_EQ(run.exit_code, 1);
    // An empty positions table would read as an account without positions, so a run without data
    // must print no report at all.
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr("Connection failed: WebSocket error: no account data arrived: "
                                   "the platform closed the stream\n"));
    // The run gives up before the switch, since no account has arrived that could be its target.
    EXPECT_THAT(run.err, Not(HasSubstr("[connect] Account switch")));
}

// A CA and a server certificate for 127.0.0.1, made with the openssl command line.
bool make_test_ca(const fs::path& dir) {
    const std::string d = dir.string();
    // Clients check an IP address against the subjectAltName entries, so the address in the CN
    // would not be enough. The stream closes at the end of the statement, before openssl reads the
    // file.
    std::ofstream(dir / "ext.cnf") << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
    const std::string quiet = " >/dev/null 2>&1";
    // The order matters: the first command makes the CA key and certificate, the second the server
    // key and signing request, and the third signs that request with the CA. With -nodes the keys
    // are unencrypted, so no command stops to ask for a passphrase.
    const std::string commands[] = {
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj '/CN=Tarnwick Test CA' -keyout " +
            d + "/ca.key -out " + d + "/ca.pem" + quiet,
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "
        "'/CN=127.0.0.1' -keyout " +
            d + "/server.key -out " + d + "/server.csr" + quiet,
        "openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
            "/ca.key -CAcreateserial -days 2 -extfile " + d + "/ext.cnf -out " + d + "/server.pem" +
            quiet,
    };
    // Each command needs the files of those before it, so the first failure ends the work. A
    // machine without openssl also ends up here, as the shell then returns a nonzero status.
    for (const auto& command : commands) {
        if (std::system(command.c_str()) != 0) return false;
    }
    return true;
}

TEST_F(CliAgainstSimulator, TlsWithTheTestCa) {
    ASSERT_TRUE(make_test_ca(dir_));
    // The simulator is given the certificate and key as files, so it can start only after
    // make_test_ca has written them.
    Simulator sim(
        dir_, "paper.json",
        {"--cert", (dir_ / "server.pem").string(), "--key", (dir_ / "server.key").string()});
    ASSERT_GT(sim.port(), 0);

    // Verification is always on: without the test CA the login page cannot be fetched.
    write_config(url(sim, "https"), "id = \"PAPER-1\"");
    // The variable names a file that does not exist, so the test CA is not among the trusted ones.
    const CliRun untrusted =
        run_cli("status", {"SSL_CERT_FILE=" + (dir_ / "missing.pem").string()});
    EXPECT_EQ(untrusted.exit_code, 1);
    // Only the start of the message is checked, because the rest depends on how the TLS failure is
    // worded.
    EXPECT_THAT(untrusted.err, HasSubstr("Connection failed: HTTP error: "));

    // Loading a configuration can move the credentials out of the file, so it is written afresh
    // and both runs start from the same text.
    write_config(url(sim, "https"), "id = \"PAPER-1\"");
    const CliRun run = run_cli("status", {"SSL_CERT_FILE=" + (dir_ / "ca.pem").string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("Account:  PAPER-1 (PC1)"));
    const auto handshakes = sim.records_of("ws_handshake");
    // The simulator recorded both runs, so a single handshake also shows that the untrusted run
    // never reached the WebSocket.
    ASSERT_EQ(handshakes.size(), 1u);
    // The Origin has to follow the scheme of the configured URL, https here, where the plain test
    // expects the http form.
    EXPECT_EQ(header(handshakes[0], "Origin"), url(sim, "https"));
}

}  // namespace
