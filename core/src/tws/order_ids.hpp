// The order ids a connection may still hand out. In the TWS API a placeOrder with an id that
// is already in use modifies that order, so an id is never reused: the next one lies above
// TWS's nextValidId, above every id taken or placed, and above every order id TWS reported.
//
// Threads: lock-free; every member may be called from any thread at once.
#pragma once

#include <atomic>
#include <cstdint>

#include "error.hpp"

namespace tarnwick::tws {

class OrderIds {
public:
    // TWS's nextValidId: the next id is at least `next_valid_id` (it never moves back).
    void raise_to(std::int64_t next_valid_id);
    // An order id in use (placed, or reported by TWS): the next id lies above it.
    void saw(std::int64_t order_id) { raise_to(order_id + 1); }
    // Takes the next id; fails (InvalidInput) once the ids would pass the 32-bit range of the
    // wire.
    Result<int> take();

private:
    // 64 bits wide, so that raising past the last 32-bit id cannot wrap around.
    std::atomic<std::int64_t> next_{0};
};

}  // namespace tarnwick::tws
