// The IBKR live event flow: the streamer that starts four threads (position polling every
// Timings::position_poll, the order-update stream, the P&L stream, TWS's link notices; see
// link_notices.hpp) feeding one event channel, and hands the channel to the handle's quote
// feed. The channel disconnects once the TWS connection is gone (also when it was given up
// for an unanswered liveness probe: a LinkNotice `stalled` comes first) or the handle was
// disconnected.
//
// Threads: the streamer itself is used by one thread and consumed by start(). Each stream
// thread owns its subscription and a copy of the event sender, and shares only the
// IbkrHandle (through its own locks) and the shutdown flag. Events of one thread keep their
// order; events of different threads interleave.
#pragma once

#include <atomic>
#include <memory>

#include "broker.hpp"
#include "ibkr/handle.hpp"
#include "tws/client.hpp"

namespace tarnwick::ibkr {

class IbkrStreamer : public BrokerStreamer {
public:
    IbkrStreamer(tws::Subscription<tws::OrderUpdate> order_updates, tws::Subscription<tws::Pnl> pnl,
                 tws::Subscription<tws::ErrorNotice> system_notices,
                 std::shared_ptr<IbkrHandle> handle, std::shared_ptr<std::atomic<bool>> shutdown);

    // Never fails. The thread id returned is the position polling thread's.
    Result<StreamStart> start() && override;

private:
    tws::Subscription<tws::OrderUpdate> order_updates_;
    tws::Subscription<tws::Pnl> pnl_;
    tws::Subscription<tws::ErrorNotice> system_notices_;
    std::shared_ptr<IbkrHandle> handle_;
    std::shared_ptr<std::atomic<bool>> shutdown_;
};

// Turns every open order and order status into an Orders event holding that one order, for
// the order's own account (the handle's current account when TWS named none), and every TWS
// error that refuses an order into an OrderRejection (code: the order id the error carries). Runs
// until `shutdown` is set, the updates end (the TWS connection is gone) or the receiver is gone.
void stream_order_updates(tws::Subscription<tws::OrderUpdate> updates,
                          const Sender<BrokerEvent>& events, const IbkrHandle& handle,
                          const std::atomic<bool>& shutdown);

// Turns every P&L update into an AccountMetricsUpdate for `account`, joined with a fresh
// account summary. Runs until the updates end, the client is gone or the receiver is gone.
void stream_pnl(tws::Subscription<tws::Pnl> updates, const Sender<BrokerEvent>& events,
                const IbkrHandle& handle, const std::string& account);

// Sends a Positions event (empty lists included) every Timings::position_poll until shutdown,
// a lost client or TWS connection, or a lost receiver; those are looked at every second. A
// poll that the end of the connection cut short is not sent.
void poll_positions(const Sender<BrokerEvent>& events, const IbkrHandle& handle,
                    const std::atomic<bool>& shutdown);

}  // namespace tarnwick::ibkr
