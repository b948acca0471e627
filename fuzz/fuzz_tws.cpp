// Arbitrary bytes through the TWS framing and message decoder: the first byte picks the server
// version, the second the chunk size the stream arrives in; the rest is the received stream.
// The same bytes are also decoded as one message payload.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tws/decode.hpp"
#include "tws/wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int server_version = 100 + data[0] % 101;
    const std::size_t chunk = 1 + data[1];
    const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);

    (void)tarnwick::tws::decode_message(stream, server_version);
    (void)tarnwick::tws::decode_server_hello(stream);

    tarnwick::tws::wire::FrameReader frames;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
        frames.append(stream.substr(at, chunk));
        while (true) {
            auto payload = frames.next();
            if (!payload) return 0;  // a bad length ends the stream, as it ends the connection
            if (!*payload) break;
            (void)tarnwick::tws::decode_message(**payload, server_version);
        }
    }
    return 0;
}
