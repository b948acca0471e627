// Every fixed wait and time limit of the two connect sequences and of the network clients,
// in one value. The defaults are the product's; tests pass shorter ones.
#pragma once

#include <chrono>

namespace tarnwick {

struct Timings {
    using ms = std::chrono::milliseconds;

    // DXtrade WebSocket read window after the opening handshake: phase 1 lasts until the
    // first ACCOUNTS message or this limit, phase 2 this long after it.
    ms accounts_window{12'000};
    ms after_accounts{3'000};
    // Receive timeout of the WebSocket while connecting.
    ms handshake_read_timeout{15'000};
    // Account switch: pause after the switch call, then drain the socket this long, reading
    // with a short timeout.
    ms switch_pause{2'000};
    ms drain{2'000};
    ms drain_read_timeout{500};
    // Pause after the default stock route was written on the WebSocket.
    ms settings_pause{500};
    // Silence on the event stream after which a Heartbeat is sent.
    ms heartbeat{5'000};
    // Liveness of a long-lived stream: after this much silence from the broker the stream
    // probes it (DXtrade: a WebSocket ping; IBKR: a current-time request), and declares it
    // stalled when the probe gets no answer within stall_limit. A close handshake the peer
    // does not finish is given up after close_handshake.
    ms ping_after{15'000};
    ms stall_limit{10'000};
    ms close_handshake{1'000};

    // IBKR: how long a snapshot may take, how long a cancel waits for its confirmation (unless
    // the cancel request gives its own limit), and the period of the position poll on the
    // event stream.
    ms snapshot_limit{30'000};
    ms cancel_wait{10'000};
    ms position_poll{10'000};
    // IBKR: the TCP connect to TWS / IB Gateway, the handshake up to the managed accounts and
    // the next order id, and the one-shot requests (managed accounts, symbol search, contract
    // details).
    ms gateway_connect{10'000};
    ms gateway_handshake{10'000};
    ms request_limit{30'000};

    // Network clients: TCP (and TLS) connect, no byte received for this long on an HTTP
    // answer, and the WebSocket upgrade answer.
    ms connect_timeout{30'000};
    ms http_stall_limit{60'000};
    ms upgrade_timeout{30'000};
};

}  // namespace tarnwick
