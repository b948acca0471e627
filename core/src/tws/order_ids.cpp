/*
 * Hands out order ids from one shared atomic counter, which raise_to lifts and take advances.
 */
#include "tws/order_ids.hpp"

#include <limits>

namespace tarnwick::tws {

void OrderIds::raise_to(std::int64_t next_valid_id) {
    std::int64_t current = next_.load();
    // A failed exchange reloads current, so a higher value from another thread ends the loop.
    while (current < next_valid_id && !next_.compare_exchange_weak(current, next_valid_id)) {
    }
}

Result<int> OrderIds::take() {
    const std::int64_t id = next_.fetch_add(1);
    if (id > std::numeric_limits<int>::max()) {
        return fail(Error::invalid_input("TWS order ids are used up (2147483647 reached)"));
    }
    return static_cast<int>(id);
}

}  // namespace tarnwick::tws
