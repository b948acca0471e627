#include "supervisor/backoff.hpp"

#include <algorithm>

namespace tarnwick::supervisor {

Backoff::Backoff(ms first, ms cap, std::uint64_t seed)
    : first_(std::max(first, ms{1})), cap_(std::max(cap, first_)), random_(seed) {}

Backoff::ms Backoff::ceiling(int attempt) const {
    // Doubling stops once the cap is reached, long before the count could overflow.
    ms bound = first_;
    for (int n = 1; n < attempt && bound < cap_; ++n) bound *= 2;
    return std::min(bound, cap_);
}

Backoff::ms Backoff::delay(int attempt) {
    std::uniform_int_distribution<std::int64_t> pick(0, ceiling(attempt).count());
    return ms{pick(random_)};
}

}  // namespace tarnwick::supervisor
