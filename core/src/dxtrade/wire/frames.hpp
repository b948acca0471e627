// Splitting one Atmosphere text frame into its tracking id and decoded messages.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dxtrade/wire/decoding.hpp"
#include "dxtrade/wire/messages.hpp"

namespace tarnwick::dxtrade {

struct ParsedFrame {
    std::optional<std::string> tracking_id;
    std::vector<DxTradeMessage> messages;
};

// Never fails: a part of the frame that cannot be read is logged (debugging on) and dropped.
ParsedFrame parse_atmosphere_frame(std::string_view text, const Decoding& decoding = {});

}  // namespace tarnwick::dxtrade
