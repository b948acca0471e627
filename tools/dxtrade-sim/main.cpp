// dxtrade-sim: a DXtrade platform simulator for tests and the demo.
//
// Usage: dxtrade-sim SCENARIO.json [--log FILE] [--cert FILE --key FILE] [--idle-timeout S]
// Listens on 127.0.0.1 on a free port, prints the port as its first line, records every
// request and received frame to the log as JSON lines, and exits after S seconds (default
// 30) without anything received.
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "tools/dxtrade-sim/platform.hpp"
#include "tools/dxtrade-sim/recorder.hpp"
#include "tools/dxtrade-sim/scenario.hpp"

namespace {

struct Options {
    std::string scenario;
    std::string log;
    std::string cert;
    std::string key;
    int idle_timeout_s = 30;
};

std::optional<Options> parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        std::optional<std::string> v;
        if (arg == "--log" && (v = value())) {
            o.log = *v;
        } else if (arg == "--cert" && (v = value())) {
            o.cert = *v;
        } else if (arg == "--key" && (v = value())) {
            o.key = *v;
        } else if (arg == "--idle-timeout" && (v = value())) {
            o.idle_timeout_s = std::atoi(v->c_str());
        } else if (!arg.starts_with("--") && o.scenario.empty()) {
            o.scenario = arg;
        } else {
            return std::nullopt;
        }
    }
    if (o.scenario.empty() || o.cert.empty() != o.key.empty() || o.idle_timeout_s <= 0) {
        return std::nullopt;
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse(argc, argv);
    if (!options) {
        std::cerr << "usage: dxtrade-sim SCENARIO.json [--log FILE] [--cert FILE --key FILE] "
                     "[--idle-timeout SECONDS]\n";
        return 2;
    }
    dxsim::Scenario scenario;
    try {
        scenario = dxsim::load_scenario(options->scenario);
    } catch (const std::exception& e) {
        std::cerr << "dxtrade-sim: bad scenario: " << e.what() << "\n";
        return 2;
    }

    std::optional<boost::asio::ssl::context> tls;
    if (!options->cert.empty()) {
        tls.emplace(boost::asio::ssl::context::tls_server);
        boost::system::error_code ec;
        tls->use_certificate_chain_file(options->cert, ec);
        if (!ec) tls->use_private_key_file(options->key, boost::asio::ssl::context::pem, ec);
        if (ec) {
            std::cerr << "dxtrade-sim: cannot load the TLS certificate: " << ec.message() << "\n";
            return 2;
        }
    }

    dxsim::Recorder recorder(options->log);
    dxsim::Platform platform(std::move(scenario), recorder, tls ? &*tls : nullptr);

    boost::asio::io_context accept_ioc;
    boost::asio::ip::tcp::acceptor acceptor(accept_ioc,
                                            {boost::asio::ip::make_address("127.0.0.1"), 0});
    std::cout << acceptor.local_endpoint().port() << std::endl;

    // Each connection gets its own thread and io_context; the process ends on idleness.
    std::thread([&] {
        for (;;) {
            auto ioc = std::make_shared<boost::asio::io_context>();
            boost::system::error_code ec;
            boost::asio::ip::tcp::socket socket(*ioc);
            acceptor.accept(socket, ec);
            if (ec) continue;
            // WebSocket messages go out one small write each: none waits for an acknowledgement.
            socket.set_option(boost::asio::ip::tcp::no_delay(true), ec);
            platform.touch();
            std::thread([&platform, ioc, socket = std::move(socket)]() mutable {
                platform.serve(*ioc, std::move(socket));
            }).detach();
        }
    }).detach();

    const std::int64_t idle_ms = static_cast<std::int64_t>(options->idle_timeout_s) * 1000;
    while (dxsim::steady_now_ms() - platform.last_activity_ms() < idle_ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    recorder.flush();
    std::fflush(stdout);
    // Connection threads may still be blocked in reads; leave without tearing them down.
    std::_Exit(0);
}
