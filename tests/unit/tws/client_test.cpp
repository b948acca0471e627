// The client against a scripted TWS peer on loopback, for what the simulator cannot send: a
// server version outside the range, the subscription's waits, recorded TWS bytes routed to
// the order stream and the open-orders reply, and an order cut off in the middle of its write.
// (Everything else about the client is tested against the simulator, tests/integration/tws.)
#include "tws/client.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/tws_recorded.hpp"
#include "tws/wire.hpp"

namespace tarnwick::tws {
namespace {

using namespace std::chrono_literals;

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

    // Connections accepted from now on take few bytes the peer has not read, so that a large
    // message stays in the middle of its write until the peer reads or leaves.
    void shrink_receive_buffer() {
        const int bytes = 64 * 1024;
        ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }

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

    void send(const std::string& bar_text) {
        const std::string bytes = wire::frame(nul(bar_text));
        ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    // Reads the hello and startApi, answers with the version, accounts and next id.
    void handshake(int sv) {
        read_bytes(17);  // the hello
        send(std::to_string(sv) + "|20261215 10:32:07 EST|");
        read_message();  // startApi
        send("15|1|DU111,DU222|");
        send("9|1|42|");
    }

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int listener_ = -1;
    int fd_ = -1;
    int port_ = 0;
};

// Connects a client to the peer while the peer runs its handshake on another thread.
std::shared_ptr<Client> connect_to(FakeTws& tws, int sv) {
    std::thread peer([&] {
        if (tws.accept()) tws.handshake(sv);
    });
    auto client = Client::connect(tws.address(), 2001, {2s, 5s});
    peer.join();
    EXPECT_TRUE(client.has_value()) << (client ? "" : client.error().text());
    return client ? *client : nullptr;
}

TEST(ClientConnect, ServerVersionOutsideTheRangeIsRefused) {
    for (const char* version : {"99", "201"}) {
        FakeTws tws;
        std::thread peer([&] {
            if (!tws.accept()) return;
            tws.read_bytes(17);
            tws.send(std::string(version) + "|20261215 10:32:07 EST|");
        });
        auto client = Client::connect(tws.address(), 7, {2s, 5s});
        peer.join();
        ASSERT_FALSE(client.has_value());
        EXPECT_NE(client.error().text().find(std::string("server version ") + version),
                  std::string::npos)
            << client.error().text();
    }
}

TEST(ClientSubscription, TimeoutCancelAndEndOnClose) {
    FakeTws tws;
    auto client = connect_to(tws, 176);
    ASSERT_TRUE(client);
    auto positions = client->positions();
    ASSERT_TRUE(positions.has_value());
    EXPECT_EQ(tws.read_message(), "61|1|");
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
    EXPECT_FALSE(client->is_connected());
    EXPECT_FALSE(client->positions().has_value());
}

TEST(ClientRouting, RecordedOrderMessagesReachTheStreamAndTheOpenOrdersReply) {
    FakeTws tws;
    auto client = connect_to(tws, 176);
    ASSERT_TRUE(client);
    auto stream = client->order_updates();
    auto open_orders = client->all_open_orders();
    ASSERT_TRUE(stream && open_orders);
    EXPECT_EQ(tws.read_message(), "16|1|");

    // The recorded open order with the five fields server version 170 added.
    tws.send(std::string(tws_recorded::kOpenOrder) + "|||||");
    tws.send(std::string(tws_recorded::kOrderStatus));
    tws.send("4|2|-1|2104|Market data farm connection is OK:usfarm||");
    tws.send("53|1|");
    tws.send(std::string(tws_recorded::kExecDetails));
    tws.send(
        "59|1|00025b46.63f8f39c.01.01|1.0|USD|1.7976931348623157E308|1.7976931348623157E308||");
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

TEST(ClientDelivery, AnOrderCutOffMidWayMayHaveLeftOneRefusedBeforeAnyByteHasNot) {
    FakeTws tws;
    tws.shrink_receive_buffer();
    auto client = connect_to(tws, 176);
    ASSERT_TRUE(client);
    Order order;
    order.action = "BUY";
    order.totalQuantity = 1;
    order.orderType = "MKT";
    // Far more than the socket buffers on both sides hold.
    order.orderRef = std::string(12 << 20, 'r');
    std::thread peer([&] {
        // The order has begun to arrive; TWS goes away before the rest of it.
        EXPECT_EQ(tws.read_bytes(4).size(), 4u);
        tws.close();
    });
    auto cut = client->place_order(7, Contract::stock("AAPL"), order);
    peer.join();
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().delivery(), Error::Delivery::maybe_sent) << cut.error().text();

    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (client->is_connected() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    order.orderRef = "tw-later";
    auto refused = client->place_order(8, Contract::stock("AAPL"), order);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), Error::io("not connected to TWS/Gateway"));
    EXPECT_EQ(refused.error().delivery(), Error::Delivery::not_sent);
}

}  // namespace
}  // namespace tarnwick::tws
