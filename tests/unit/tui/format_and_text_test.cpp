/*
 * Checks how numbers, text and theme names become what the terminal shows. Tables of inputs run
 * through the price formatter and through fit(), which counts terminal cells and pads or cuts to
 * the width given. The theme cases combine a configured name with NO_COLOR and look for a warning
 * as well as a choice. The tests share no state except the process locale, which is set before the
 * first fit() call.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tui/format.hpp"
#include "tui/text.hpp"
#include "tui/theme.hpp"

namespace tarnwick::tui {
namespace {

using namespace std::chrono_literals;

TEST(Formatting, PricesAreNeverShownRounded) {
    // The precision is a minimum, not a limit: 4990.25 with 1 keeps both decimals, and 1.5 with 4
    // is padded to 1.5000. Without a precision at least two decimals are shown.
    const std::vector<std::tuple<double, std::optional<int>, std::string>> cases = {
        {195.1, std::nullopt, "195.10"},
        {195.125, std::nullopt, "195.125"},
        {0.0512, std::nullopt, "0.0512"},
        {4990.25, 1, "4990.25"},
        {4990.5, 1, "4990.5"},
        {1.5, 4, "1.5000"},
        {470.35000000000002, std::nullopt, "470.35"},
        {-3.2, std::nullopt, "-3.20"},
        {NAN, std::nullopt, "NaN"},
    };
    for (const auto& [price, precision, expected] : cases) {
        EXPECT_EQ(price_text(price, precision), expected) << price;
    }
}

TEST(Formatting, QuantitiesMoneyCountsAndAges) {
    EXPECT_EQ(quantity_text(100), "100");
    EXPECT_EQ(quantity_text(-1234567), "-1,234,567");
    EXPECT_EQ(quantity_text(0.5), "0.5");
    EXPECT_EQ(quantity_text(1234.125), "1,234.125");
    EXPECT_EQ(money_text(104250.75), "104,250.75");
    // Rounding to cents carries into the thousands, so the separator has to be placed after
    // rounding.
    EXPECT_EQ(money_text(-999.999), "-1,000.00");
    EXPECT_EQ(money_text(1245.35, true), "+1,245.35");
    // Rounds to zero, and zero takes neither a minus nor the requested plus.
    EXPECT_EQ(money_text(-0.001, true), "0.00");
    EXPECT_EQ(money_text(INFINITY), "inf");
    EXPECT_EQ(count_text(999), "999");
    EXPECT_EQ(count_text(1000), "1,000");
    // Ages are cut down, not rounded: 3.5 seconds shows as 3s.
    EXPECT_EQ(age_text(3500ms), "3s");
    EXPECT_EQ(age_text(125s), "2m05s");
    EXPECT_EQ(age_text(3720s), "1h02m");
}

TEST(Text, FitsTextsToCellsWithoutSplittingCharacters) {
    // Widths are cells, not characters: at width 5 two wide characters take 4 and the ellipsis 1;
    // at width 3 one wide character and the ellipsis fill it.
    const std::vector<std::tuple<std::string, int, Align, Overflow, std::u32string>> cases = {
        {"AAPL", 6, Align::left, Overflow::ellipsis, U"AAPL  "},
        {"AAPL", 6, Align::right, Overflow::ellipsis, U"  AAPL"},
        {"WORKING", 5, Align::left, Overflow::ellipsis, U"WORK…"},
        {"Zürich", 4, Align::left, Overflow::ellipsis, U"Zür…"},
        // A wide character takes two cells and is never cut in half.
        {"株式会社", 5, Align::left, Overflow::ellipsis, U"株式…"},
        {"株式", 3, Align::left, Overflow::ellipsis, U"株…"},
        // Numbers too wide are never shown cut.
        {"1,234,567", 5, Align::right, Overflow::hashes, U"#####"},
        // Control characters cannot reach the terminal.
        {"a\x1b[2Jb", 6, Align::left, Overflow::ellipsis, U"a\uFFFD[2Jb"},
        {"a\xc2\x9b"
         "1m",
         4, Align::left, Overflow::ellipsis, U"a\uFFFD1m"},
        {"\xff", 2, Align::left, Overflow::ellipsis, U"\uFFFD "},
        {"x", 0, Align::left, Overflow::ellipsis, U""},
    };
    std::setlocale(LC_CTYPE, "C.UTF-8");
    for (const auto& [text, width, align, overflow, expected] : cases) {
        EXPECT_EQ(fit(text, width, align, overflow), expected) << text;
    }
    EXPECT_EQ(encode_utf8(decode_utf8("Zürich 株")), "Zürich 株");
    EXPECT_EQ(ascii_fallback(U'—'), U'-');
    EXPECT_EQ(ascii_fallback(U'ü'), U'?');
}

TEST(Themes, TheConfiguredNameAndNoColorChooseOne) {
    const std::vector<
        std::tuple<std::optional<std::string>, std::optional<std::string>, Theme, bool>>
        cases = {
            {std::nullopt, std::nullopt, Theme::dark, false},
            {"dark", std::nullopt, Theme::dark, false},
            {"light", std::nullopt, Theme::light, false},
            {"mono", std::nullopt, Theme::mono, false},
            {"Solarized", std::nullopt, Theme::dark, true},
            {"light", "1", Theme::mono, false},
            {"Solarized", "1", Theme::mono, true},
            // An empty NO_COLOR does not count.
            {"light", "", Theme::light, false},
        };
    // An unknown name is warned about even when NO_COLOR decides the theme.
    for (const auto& [name, no_color, theme, warned] : cases) {
        const ThemeChoice choice = choose_theme(name, no_color);
        EXPECT_EQ(choice.theme, theme) << name.value_or("(none)");
        EXPECT_EQ(choice.warning.has_value(), warned) << name.value_or("(none)");
    }
    EXPECT_EQ(choose_theme("Solarized", std::nullopt).warning,
              "unknown theme \"Solarized\" (dark, light, mono): using dark");
}

}  // namespace
}  // namespace tarnwick::tui
