// TWS's notice codes as LinkNotice events: which codes are link news, and what they become.
#include "ibkr/link_notices.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace tarnwick;
using Kind = event::LinkNotice::Kind;

TEST(LinkNotices, EachConnectivityAndFarmCodeHasItsKindAndOthersNone) {
    const struct {
        int code;
        std::optional<Kind> kind;
    } cases[] = {
        {1100, Kind::broker_lost},
        {2110, Kind::broker_lost},
        {1101, Kind::broker_restored_data_lost},
        {1102, Kind::broker_restored_data_kept},
        {2103, Kind::farm_broken},
        {2105, Kind::farm_broken},
        {2157, Kind::farm_broken},
        {2104, Kind::farm_ok},
        {2106, Kind::farm_ok},
        {2158, Kind::farm_ok},
        // Farms connecting or inactive, a refused client id, an order refusal, the
        // "not connected" of the API: none is news of the link.
        {2107, std::nullopt},
        {2108, std::nullopt},
        {2119, std::nullopt},
        {326, std::nullopt},
        {201, std::nullopt},
        {504, std::nullopt},
        {1300, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        tws::ErrorNotice notice;
        notice.errorCode = c.code;
        notice.errorString = "text of " + std::to_string(c.code);
        const auto link = ibkr::link_notice_from(notice);
        ASSERT_EQ(link.has_value(), c.kind.has_value());
        if (!link) continue;
        EXPECT_EQ(*link, (event::LinkNotice{*c.kind, std::to_string(c.code),
                                            "text of " + std::to_string(c.code)}));
    }
}

TEST(LinkNotices, TwsTextIsKeptAsItCame) {
    tws::ErrorNotice notice;
    notice.errorCode = 2103;
    notice.errorString = "Market data farm connection is broken:\x1b]0;x\x07usfarm\xff";
    const auto link = ibkr::link_notice_from(notice);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->text, notice.errorString);
}

}  // namespace
