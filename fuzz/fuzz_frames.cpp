// Arbitrary bytes through Atmosphere frame parsing, message decoding and event mapping; the
// same bytes read as one envelope must decode alike in one pass and in two steps, and a
// message that falls back must carry its body as the JSON tree library writes it.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "dxtrade/wire/events.hpp"
#include "dxtrade/wire/frames.hpp"
#include "dxtrade/wire/messages.hpp"
#include "support/json.hpp"

namespace {

using namespace tarnwick;
using namespace tarnwick::dxtrade;

// A fixed clock: messages stamped with "now" decode alike on every read.
std::int64_t fixed_now() { return 1'765'800'000'000; }
const Decoding kDecoding{.debug = false, .now_ms = &fixed_now};

void compare_single_pass(std::string_view text) {
    thread_local json::PaddedBuffer buffer;
    const std::string_view copy = buffer.assign(text);
    const std::size_t readable = buffer.readable_from(copy.data());
    auto single = read_message(copy, readable, kDecoding);
    auto envelope = read_envelope(copy, readable);
    if (!envelope) {
        if (single) __builtin_trap();
        return;
    }
    const std::string_view body = envelope->body.text;
    auto twice = into_message(std::move(*envelope), kDecoding);
    if (single.has_value() != twice.has_value()) __builtin_trap();
    if (single && !(*single == *twice)) __builtin_trap();
    if (const auto* unhandled = single ? std::get_if<message::Unhandled>(&*single) : nullptr) {
        const auto tree = nlohmann::json::parse(body, nullptr, false);
        if (tree.is_discarded() || tree.dump() != unhandled->body) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto frame = parse_atmosphere_frame(text, kDecoding);
    for (auto& message : frame.messages) {
        (void)into_broker_events(std::move(message), kDecoding);
    }
    compare_single_pass(text);
    return 0;
}
