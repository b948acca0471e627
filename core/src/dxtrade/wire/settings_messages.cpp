// Bodies of RAZI_DEFAULT_BROKERAGE_ROUTING (the default route per account and instrument type)
// and USER_SETTINGS.
#include "dxtrade/wire/body_readers.hpp"

namespace tarnwick::dxtrade {
namespace {
struct DefaultRoutesBody {
    std::map<std::string, std::map<std::string, std::string>> defaultRoutes;
};
struct UserSettingsBody {
    std::map<std::string, std::string> settings;
};
}  // namespace
}  // namespace tarnwick::dxtrade

namespace tarnwick::json {

using namespace tarnwick::dxtrade;

template <>
struct RecordFields<DefaultRoutesBody> {
    using T = DefaultRoutesBody;
    static constexpr std::array fields{field<&T::defaultRoutes>("defaultRoutes", true)};
};
template <>
struct RecordFields<UserSettingsBody> {
    using T = UserSettingsBody;
    static constexpr std::array fields{field<&T::settings>("settings", true)};
};

}  // namespace tarnwick::json

namespace tarnwick::dxtrade::branch {

Decoded default_routes(Body& body, const WsEnvelope&, const Decoding& decoding) {
    auto read = read_body<DefaultRoutesBody>(body, "struct DefaultRoutesBody");
    if (!read) {
        failure_line(decoding,
                     "[ws] Failed to parse RAZI_DEFAULT_BROKERAGE_ROUTING: ", read.error());
        return std::nullopt;
    }
    if (decoding.debug) {
        decoding.line(fmt::format("[ws] DEFAULT_ROUTES: {}", debug::render(read->defaultRoutes)));
    }
    return message::DefaultRoutes{std::move(read->defaultRoutes)};
}

Decoded user_settings(Body& body, const WsEnvelope&, const Decoding& decoding) {
    auto read = read_body<UserSettingsBody>(body, "struct UserSettingsBody");
    if (!read) {
        failure_line(decoding, "[ws] Failed to parse USER_SETTINGS: ", read.error());
        return std::nullopt;
    }
    decoding.line(fmt::format("[ws] USER_SETTINGS: {} keys", read->settings.size()));
    return message::UserSettings{std::move(read->settings)};
}

}  // namespace tarnwick::dxtrade::branch
