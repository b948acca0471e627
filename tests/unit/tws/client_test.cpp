// The client against a scripted TWS peer on loopback: handshake, failures, routing of replies to
// subscriptions, subscription semantics and connection lifetime.
#include "tws/client.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tws/wire.hpp"

namespace tarnwick::tws {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

constexpr int kPeerTimeoutMs = 5000;

std::string nul(std::string text) {
    std::replace(text.begin(), text.end(), '|', '\0');
    return text;
}

std::string bars(std::string payload) {
    std::replace(payload.begin(), payload.end(), '\0', '|');
    return payload;
}

// A one-connection TWS stand-in. Every wait is bounded, so a broken client cannot hang a test.
class FakeTws {
public:
    FakeTws() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 4);
        socklen_t length = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
        port_ = ntohs(addr.sin_port);
    }
    ~FakeTws() {
        close();
        ::close(listener_);
    }

    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    bool accept() {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, kPeerTimeoutMs) != 1) return false;
        fd_ = ::accept(listener_, nullptr, nullptr);
        return fd_ >= 0;
    }

    // Exactly n bytes, or fewer when the client closed or the time ran out.
    std::string read_bytes(std::size_t n) {
        std::string out;
        while (out.size() < n) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, kPeerTimeoutMs) != 1) break;
            char buffer[4096];
            const ssize_t got = ::recv(fd_, buffer, std::min(sizeof buffer, n - out.size()), 0);
            if (got <= 0) break;
            out.append(buffer, static_cast<std::size_t>(got));
        }
        return out;
    }

    // One message from the client in "a|b|" notation; empty on end of stream or time-out.
    std::string read_message() {
        const std::string prefix = read_bytes(4);
        if (prefix.size() < 4) return "";
        const auto* p = reinterpret_cast<const unsigned char*>(prefix.data());
        const std::size_t length = (std::size_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
        return bars(read_bytes(length));
    }

    // The n-th field of a message in "a|b|" notation.
    static std::string field(const std::string& message, std::size_t n) {
        std::size_t start = 0;
        for (std::size_t i = 0; i < n; ++i) start = message.find('|', start) + 1;
        return message.substr(start, message.find('|', start) - start);
    }

    void send(const std::string& bar_text) { send_raw(wire::frame(nul(bar_text))); }
    void send_raw(const std::string& bytes) {
        ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    // Reads the hello and startApi, answers with the version, accounts and next id.
    std::string handshake(int sv, bool accounts_first = true) {
        hello_ = read_bytes(17);
        send(std::to_string(sv) + "|20261215 10:32:07 EST|");
        const std::string start_api = read_message();
        if (accounts_first) send("15|1|DU111,DU222|");
        send("9|1|42|");
        if (!accounts_first) send("15|1|DU111,DU222|");
        return start_api;
    }

    // True when the client closes its end within the time limit.
    bool sees_close() {
        pollfd p{fd_, POLLIN, 0};
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < until) {
            if (::poll(&p, 1, kPeerTimeoutMs) != 1) return false;
            char c;
            const ssize_t got = ::recv(fd_, &c, 1, 0);
            if (got <= 0) return true;
        }
        return false;
    }

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    const std::string& hello() const { return hello_; }

private:
    int listener_ = -1;
    int fd_ = -1;
    int port_ = 0;
    std::string hello_;
};

// Connects a client to the peer while the peer runs its handshake on another thread.
std::shared_ptr<Client> connect_to(FakeTws& tws, int sv, std::string* start_api = nullptr) {
    std::thread peer([&] {
        if (!tws.accept()) return;
        const std::string got = tws.handshake(sv);
        if (start_api) *start_api = got;
    });
    auto client = Client::connect(tws.address(), 2001, {2s, 5s, ""});
    peer.join();
    EXPECT_TRUE(client.has_value()) << (client ? "" : client.error().text());
    return client ? *client : nullptr;
}

TEST(ClientConnect, HandshakeAtSeveralServerVersionsAndEitherReplyOrder) {
    for (int sv : {151, 176, 200}) {
        for (bool accounts_first : {true, false}) {
            FakeTws tws;
            std::string start_api;
            std::thread peer([&] {
                if (tws.accept()) start_api = tws.handshake(sv, accounts_first);
            });
            auto client = Client::connect(tws.address(), 2001);
            peer.join();
            ASSERT_TRUE(client.has_value()) << client.error().text();
            EXPECT_EQ(tws.hello(), "API\0\0\0\0\x09v100..200"s);
            EXPECT_EQ(start_api, "71|2|2001||");
            EXPECT_EQ((*client)->server_version(), sv);
            EXPECT_EQ((*client)->connection_time(), "20261215 10:32:07 EST");
            EXPECT_EQ((*client)->initial_managed_accounts(),
                      (std::vector<std::string>{"DU111", "DU222"}));
            EXPECT_EQ((*client)->next_order_id(), 42);
            EXPECT_EQ((*client)->next_order_id(), 43);
        }
    }
}

TEST(ClientConnect, NothingListeningIsConnectionRefused) {
    int port;
    {
        FakeTws closed;
        port = std::stoi(closed.address().substr(10));
    }
    auto client = Client::connect("127.0.0.1:" + std::to_string(port), 1, {2s, 2s, ""});
    ASSERT_FALSE(client.has_value());
    EXPECT_NE(client.error().display().find("Connection refused"), std::string::npos)
        << client.error().display();
}

TEST(ClientConnect, PeerClosingDuringTheHandshakeFillsNoWholeBuffer) {
    FakeTws tws;
    std::thread peer([&] {
        if (!tws.accept()) return;
        tws.read_bytes(17);
        tws.close();
    });
    auto client = Client::connect(tws.address(), 1, {2s, 5s, ""});
    peer.join();
    ASSERT_FALSE(client.has_value());
    EXPECT_NE(client.error().text().find("fill whole buffer"), std::string::npos)
        << client.error().text();
}

TEST(ClientConnect, RejectedClientIdFailsWithTheReason) {
    FakeTws tws;
    std::thread peer([&] {
        if (!tws.accept()) return;
        tws.read_bytes(17);
        tws.send("176|20261215 10:32:07 EST|");
        tws.read_message();
        tws.send(
            "4|2|-1|326|Unable to connect as the client id is already in use. Retry with a "
            "unique client id.||");
        tws.close();
    });
    auto client = Client::connect(tws.address(), 7, {2s, 5s, ""});
    peer.join();
    ASSERT_FALSE(client.has_value());
    const std::string text = client.error().text();
    EXPECT_NE(text.find("client id 7"), std::string::npos) << text;
    EXPECT_NE(text.find("326"), std::string::npos) << text;
    EXPECT_NE(text.find("already in use"), std::string::npos) << text;
    EXPECT_NE(text.find("fill whole buffer"), std::string::npos) << text;
}

TEST(ClientConnect, ServerVersionOutsideTheRangeIsRefused) {
    FakeTws tws;
    std::thread peer([&] {
        if (!tws.accept()) return;
        tws.read_bytes(17);
        tws.send("99|20261215 10:32:07 EST|");
    });
    auto client = Client::connect(tws.address(), 7, {2s, 5s, ""});
    peer.join();
    ASSERT_FALSE(client.has_value());
    EXPECT_NE(client.error().text().find("server version 99"), std::string::npos);
}

TEST(ClientSubscription, NextTryNextTimeoutCancelAndEndOnClose) {
    FakeTws tws;
    auto client = connect_to(tws, 176);
    ASSERT_TRUE(client);
    auto positions = client->positions();
    ASSERT_TRUE(positions.has_value());
    EXPECT_EQ(tws.read_message(), "61|1|");
    EXPECT_EQ(positions->try_next().error(), RecvError::Empty);
    EXPECT_EQ(positions->next_for(50ms).error(), RecvError::Timeout);

    tws.send("61|3|DU111|265598|AAPL|STK||0.0|||NASDAQ|USD|AAPL|NMS|-3|100.0|");
    tws.send("62|1|");
    auto row = positions->next();
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(std::get<Position>(*row).position, -3.0);
    auto end = positions->next_for(2s);
    ASSERT_TRUE(end.has_value());
    EXPECT_TRUE(std::holds_alternative<PositionEnd>(*end));

    positions->cancel();
    EXPECT_EQ(tws.read_message(), "64|1|");
    EXPECT_EQ(positions->next_for(1s).error(), RecvError::Disconnected);

    auto stream = client->order_updates();
    ASSERT_TRUE(stream.has_value());
    tws.close();
    EXPECT_EQ(stream->next(), std::nullopt);
    EXPECT_EQ(stream->try_next().error(), RecvError::Disconnected);
    EXPECT_FALSE(client->is_connected());
    EXPECT_FALSE(client->positions().has_value());
}

TEST(ClientSubscription, PositionRequestsRunOneAtATime) {
    FakeTws tws;
    auto client = connect_to(tws, 176);
    ASSERT_TRUE(client);
    std::vector<std::string> requests;
    std::thread peer([&] {
        // Each request gets its own rows; a second 61 before the first 64 would mix them.
        for (int round = 0; round < 2; ++round) {
            requests.push_back(tws.read_message());
            for (int i = 0; i < 3; ++i) {
                tws.send("61|3|DU111|" + std::to_string(round * 10 + i) +
                         "|X|STK||0.0|||NASDAQ|USD|X|NMS|1|1.0|");
            }
            tws.send("62|1|");
            requests.push_back(tws.read_message());
        }
    });
    auto fetch = [&](std::vector<int>* ids) {
        auto positions = client->positions();
        if (!positions) return;
        while (auto update = positions->next_for(5s)) {
            if (std::holds_alternative<PositionEnd>(*update)) break;
            ids->push_back(std::get<Position>(*update).contract.conId);
        }
    };
    std::vector<int> a, b;
    std::thread first(fetch, &a);
    std::thread second(fetch, &b);
    first.join();
    second.join();
    peer.join();
    EXPECT_EQ(requests, (std::vector<std::string>{"61|1|", "64|1|", "61|1|", "64|1|"}));
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(b.size(), 3u);
    EXPECT_NE(a[0] / 10, b[0] / 10);
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(a[i] / 10, a[0] / 10);
        EXPECT_EQ(b[i] / 10, b[0] / 10);
    }
}

TEST(ClientRouting, OrderMessagesReachTheStreamAndTheOpenOrdersReply) {
    FakeTws tws;
    auto client = connect_to(tws, 176);
    ASSERT_TRUE(client);
    auto stream = client->order_updates();
    auto open_orders = client->all_open_orders();
    ASSERT_TRUE(stream && open_orders);
    EXPECT_EQ(tws.read_message(), "16|1|");

    // The recorded open order (sv 162..169 layout) with the five fields added at 170.
    const std::string open_order =
        "5|13|76792991|TSLA|STK||0|?||SMART|USD|TSLA|NMS|BUY|100|MKT|0.0|0.0|DAY||DU1234567||0||"
        "100|"
        "1376327563|0|0|0||1376327563.0/DU1234567/"
        "100||||||||||0||-1|0||||||2147483647|0|0|0||3|0|0||0|"
        "0||0|None||0||||?|0|0||0|0||||||0|0|0|2147483647|2147483647|||0||IB|0|0||0|0|PreSubmitted|"
        "1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|"
        "1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|"
        "1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308||||||0|0|0|None|"
        "1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|"
        "1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|0||||0|1|0|0|0|||0|"
        "|||||";
    tws.send(open_order);
    tws.send("3|13|PreSubmitted|0|100|0|1376327563|0|0|100||0|");
    tws.send("4|2|-1|2104|Market data farm connection is OK:usfarm||");
    tws.send("53|1|");
    tws.send(
        "11|-1|13|76792991|TSLA|STK||0.0|||ISLAND|USD|TSLA|NMS|e.01|20230224  12:04:56|"
        "DU1234567|ISLAND|BOT|100|196.52|1376327563|100|0|100|196.52|||||2|");
    tws.send("59|1|e.01|1.0|USD|1.7976931348623157E308|1.7976931348623157E308||");
    tws.send("4|2|13|399|Order message: warning||");

    std::vector<std::size_t> snapshot;
    while (auto update = open_orders->next_for(5s)) snapshot.push_back(update->index());
    EXPECT_EQ(snapshot, (std::vector<std::size_t>{0, 1}));  // open order, order status; then end

    std::vector<std::size_t> kinds;
    for (int i = 0; i < 5; ++i) {
        auto update = stream->next_for(5s);
        ASSERT_TRUE(update.has_value()) << i;
        kinds.push_back(update->index());
        if (auto* notice = std::get_if<ErrorNotice>(&*update)) {
            EXPECT_EQ(notice->id, 13);
        }
    }
    // open order, status, execution, commission, notice for order 13 (not the farm notice)
    EXPECT_EQ(kinds, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(stream->next_for(100ms).error(), RecvError::Timeout);
}

TEST(ClientRouting, TaggedRepliesErrorsAndUndecodableMessages) {
    FakeTws tws;
    auto client = connect_to(tws, 200);
    ASSERT_TRUE(client);

    auto pnl = client->pnl("DU111", "");
    ASSERT_TRUE(pnl.has_value());
    const std::string pnl_request = tws.read_message();
    const std::string pnl_id = FakeTws::field(pnl_request, 1);
    EXPECT_EQ(pnl_request, "92|" + pnl_id + "|DU111||");
    auto summary = client->account_summary("All", "NetLiquidation");
    ASSERT_TRUE(summary.has_value());
    const std::string summary_id = FakeTws::field(tws.read_message(), 2);

    tws.send("94|" + pnl_id + "|12.5|1.7976931348623157E308||");
    tws.send("5|garbage|");  // cannot be decoded: skipped, the connection goes on
    tws.send("63|1|" + summary_id + "|DU111|NetLiquidation|1000.5|USD|");
    tws.send("64|1|" + summary_id + "|");
    tws.send("4|" + pnl_id + "|321|Error validating request||1750836418157|");

    auto update = pnl->next_for(5s);
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->dailyPnL, 12.5);
    EXPECT_EQ(update->unrealizedPnL, std::nullopt);
    EXPECT_EQ(update->realizedPnL, std::nullopt);
    EXPECT_EQ(pnl->next_for(5s).error(), RecvError::Disconnected);
    ASSERT_TRUE(pnl->failure().has_value());
    EXPECT_EQ(pnl->failure()->errorCode, 321);

    auto row = summary->next_for(5s);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(std::get<AccountSummaryRow>(*row).value, "1000.5");
    EXPECT_TRUE(std::holds_alternative<AccountSummaryEnd>(*summary->next_for(5s)));
    { auto dropped = std::move(*summary); }  // destroying a subscription cancels it
    EXPECT_EQ(tws.read_message(), "63|1|" + summary_id + "|");

    std::thread peer([&] {
        const std::string details_id = FakeTws::field(tws.read_message(), 2);
        tws.send("4|" + details_id +
                 "|200|No security definition has been found for the "
                 "request||1750836418157|");
        const std::string symbols_id = FakeTws::field(tws.read_message(), 1);
        tws.send("79|" + symbols_id + "|1|265598|AAPL|STK|NASDAQ|USD|0|APPLE INC||");
    });
    auto details = client->contract_details(Contract::stock("ZZZZ"), 5s);
    auto symbols = client->matching_symbols("AAPL", 5s);
    peer.join();
    ASSERT_TRUE(details.has_value()) << details.error().text();
    EXPECT_TRUE(details->empty());
    ASSERT_TRUE(symbols.has_value()) << symbols.error().text();
    ASSERT_EQ(symbols->size(), 1u);
    EXPECT_EQ((*symbols)[0].contract.description, "APPLE INC");
}

TEST(ClientMarketData, TicksNoticesRefusalsAndSnapshots) {
    FakeTws tws;
    auto client = connect_to(tws, 176);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->request_market_data_type(MarketDataKind::Delayed).has_value());
    EXPECT_EQ(tws.read_message(), "59|1|3|");

    auto stream = client->market_data(Contract::stock("AAPL"));
    ASSERT_TRUE(stream.has_value());
    const std::string request = tws.read_message();
    const std::string id = FakeTws::field(request, 2);
    EXPECT_EQ(request, "1|11|" + id + "|0|AAPL|STK|||||SMART||USD|||0||0|0||");
    tws.send("58|1|" + id + "|3|");
    tws.send("4|2|" + id +
             "|10167|Requested market data is not subscribed. Displaying delayed "
             "market data.||");
    tws.send("1|6|" + id + "|66|189.5|300|1|");
    tws.send("2|6|" + id + "|74|12345|");
    tws.send("46|6|" + id + "|88|1744742860|");
    std::vector<std::size_t> kinds;
    for (int i = 0; i < 5; ++i) {
        auto update = stream->next_for(5s);
        ASSERT_TRUE(update.has_value()) << i;
        kinds.push_back(update->index());
    }
    // data type, the notice (the request goes on), price, size, string
    EXPECT_EQ(kinds, (std::vector<std::size_t>{5, 6, 0, 1, 3}));
    stream->cancel();
    EXPECT_EQ(tws.read_message(), "2|1|" + id + "|");

    // A refusal ends the request with the error as its failure.
    auto refused = client->market_data(Contract::stock("MSFT"));
    ASSERT_TRUE(refused.has_value());
    const std::string refused_id = FakeTws::field(tws.read_message(), 2);
    tws.send("4|2|" + refused_id + "|354|Requested market data is not subscribed.||");
    EXPECT_EQ(refused->next_for(5s).error(), RecvError::Disconnected);
    ASSERT_TRUE(refused->failure().has_value());
    EXPECT_EQ(refused->failure()->errorCode, 354);

    // A snapshot ends at its end message; TWS has forgotten the id, so no cancel goes out.
    auto snapshot = client->market_data(Contract::stock("IBM"), "", true);
    ASSERT_TRUE(snapshot.has_value());
    const std::string snapshot_request = tws.read_message();
    EXPECT_EQ(FakeTws::field(snapshot_request, 17), "1");
    const std::string snapshot_id = FakeTws::field(snapshot_request, 2);
    tws.send("1|6|" + snapshot_id + "|4|120.25|5|0|");
    tws.send("57|1|" + snapshot_id + "|");
    ASSERT_TRUE(snapshot->next_for(5s).has_value());
    EXPECT_TRUE(std::holds_alternative<TickSnapshotEnd>(*snapshot->next_for(5s)));
    EXPECT_EQ(snapshot->next_for(5s).error(), RecvError::Disconnected);
    snapshot->cancel();
    ASSERT_TRUE(client->request_market_data_type(MarketDataKind::Live).has_value());
    EXPECT_EQ(tws.read_message(), "59|1|1|") << "no cancel for the finished snapshot";
}

TEST(ClientLifetime, DroppingTheLastReferenceClosesAndEndsSubscriptions) {
    FakeTws tws;
    auto client = connect_to(tws, 176);
    ASSERT_TRUE(client);
    auto stream = client->order_updates();
    ASSERT_TRUE(stream.has_value());
    std::weak_ptr<Client> weak = client;
    client.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(stream->next(), std::nullopt);
    EXPECT_TRUE(tws.sees_close());
}

TEST(ClientOrders, PlaceAndCancelAtServerVersion200) {
    FakeTws tws;
    auto client = connect_to(tws, 200);
    ASSERT_TRUE(client);
    Order order;
    order.action = "SELL";
    order.totalQuantity = 5;
    order.orderType = "MKT";
    order.tif = "DAY";
    order.account = "DU111";
    const int id = client->next_order_id();
    ASSERT_TRUE(client->place_order(id, Contract::stock("AAPL"), order).has_value());
    const std::string placed = tws.read_message();
    EXPECT_EQ(placed.substr(0, 40), "3|42|0|AAPL|STK|||||SMART||USD|||||SELL|");
    EXPECT_EQ(std::count(placed.begin(), placed.end(), '|'), 119);

    auto replies = client->cancel_order(id);
    ASSERT_TRUE(replies.has_value());
    EXPECT_EQ(tws.read_message(), "4|42|||2147483647|");
    tws.send("3|41|Cancelled|0|5|0|1|0|0|0||0|");  // another order: not routed here
    tws.send("4|42|202|Order cancelled - Reason:||1750836418157|");
    tws.send("3|42|Cancelled|0|5|0|1|0|0|0||0|");
    auto notice = replies->next_for(5s);
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(std::get<ErrorNotice>(*notice).errorCode, 202);
    auto status = replies->next_for(5s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(std::get<OrderStatus>(*status).orderId, 42);
    EXPECT_EQ(std::get<OrderStatus>(*status).status, "Cancelled");

    EXPECT_FALSE(client->place_order(id + 1, Contract::stock("A\0B"s), order).has_value());
}

}  // namespace
}  // namespace tarnwick::tws
