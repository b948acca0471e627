// Decoding of the messages TWS sends, for every server version from 100 to 200.
#pragma once

#include <string>
#include <string_view>

#include "error.hpp"
#include "tws/message_records.hpp"

namespace tarnwick::tws {

// The server's first message: its version and connection time (no message id).
struct ServerHello {
    int serverVersion = 0;
    std::string connectionTime;
};

Result<ServerHello> decode_server_hello(std::string_view payload);

// Decodes one message payload (the bytes after the length prefix). A well-formed message of a
// kind the client does not read yields UnknownMessage; a payload that does not follow the
// message's layout at this server version (missing, surplus or unreadable fields) is an
// Error::io naming the message id and the field.
Result<Message> decode_message(std::string_view payload, int server_version);

}  // namespace tarnwick::tws
