// TWS output recorded from a real gateway (the layout of server versions 162..169), shared by
// the decoder tests, the codec cross-check, the client test and the decoding benchmark. Each
// message is written with '|' where the wire has the NUL that ends a field.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace tws_recorded {

// An open order (131 fields; TWS sent one more, empty, field at the end).
inline constexpr std::string_view kOpenOrder =
    "5|13|76792991|TSLA|STK||0|?||SMART|USD|TSLA|NMS|BUY|100|MKT|0.0|0.0|DAY||DU1234567||0||100|"
    "1376327563|0|0|0||1376327563.0/DU1234567/100||||||||||0||-1|0||||||2147483647|0|0|0||3|0|0||0|"
    "0||0|None||0||||?|0|0||0|0||||||0|0|0|2147483647|2147483647|||0||IB|0|0||0|0|PreSubmitted|"
    "1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|"
    "1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|"
    "1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308||||||0|0|0|None|"
    "1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|"
    "1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|0||||0|1|0|0|0|||0|";

// The same order's status.
inline constexpr std::string_view kOrderStatus = "3|13|PreSubmitted|0|100|0|1376327563|0|0|100||0|";

// Its execution (layout of server versions 136..177).
inline constexpr std::string_view kExecDetails =
    "11|-1|13|76792991|TSLA|STK||0.0|||ISLAND|USD|TSLA|NMS|00025b46.63f8f39c.01.01|"
    "20230224  12:04:56|DU1234567|ISLAND|BOT|100|196.52|1376327563|100|0|100|196.52|||||2|";

// The text with every '|' turned into the NUL it stands for.
inline std::string payload(std::string_view bar_text) {
    std::string out(bar_text);
    std::replace(out.begin(), out.end(), '|', '\0');
    return out;
}

}  // namespace tws_recorded
