// Arbitrary bytes through Atmosphere frame parsing, message decoding and event mapping; the
// same bytes read as one envelope must decode alike in one pass and in two steps.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "dxtrade/events.hpp"
#include "dxtrade/frames.hpp"
#include "dxtrade/messages.hpp"
#include "support/json.hpp"

namespace {

using namespace tarnwick;
using namespace tarnwick::dxtrade;

// Short-locate messages stamp the current time: two reads may differ by a second.
bool stamped(const DxTradeMessage& message) {
    return std::holds_alternative<message::ShortLocateUpdate>(message) ||
           std::holds_alternative<message::ShortLocateOrders>(message);
}

void compare_single_pass(std::string_view text) {
    thread_local json::PaddedBuffer buffer;
    const std::string_view copy = buffer.assign(text);
    const std::size_t readable = buffer.readable_from(copy.data());
    auto single = read_message(copy, readable);
    auto envelope = read_envelope(copy, readable);
    if (!envelope) {
        if (single) __builtin_trap();
        return;
    }
    auto twice = into_message(std::move(*envelope));
    if (single.has_value() != twice.has_value()) __builtin_trap();
    if (single && !stamped(*single) && !(*single == *twice)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto frame = parse_atmosphere_frame(text);
    for (auto& message : frame.messages) {
        (void)into_broker_events(std::move(message));
    }
    compare_single_pass(text);
    return 0;
}
