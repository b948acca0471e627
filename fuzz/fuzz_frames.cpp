// Arbitrary bytes through Atmosphere frame parsing, message decoding and event mapping.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dxtrade/events.hpp"
#include "dxtrade/frames.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto frame = tarnwick::dxtrade::parse_atmosphere_frame(text);
    for (auto& message : frame.messages) {
        (void)tarnwick::dxtrade::into_broker_events(std::move(message));
    }
    return 0;
}
