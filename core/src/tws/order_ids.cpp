#include "tws/order_ids.hpp"

#include <limits>

namespace tarnwick::tws {

void OrderIds::raise_to(std::int64_t next_valid_id) {
    std::int64_t current = next_.load();
    while (current < next_valid_id && !next_.compare_exchange_weak(current, next_valid_id)) {
    }
}

std::optional<int> OrderIds::take() {
    const std::int64_t id = next_.fetch_add(1);
    if (id > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(id);
}

}  // namespace tarnwick::tws
