// Whole numbers from text: an optional single sign, digits only, and the type's range.
#include "support/decimal.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <utility>

namespace tarnwick::decimal {
namespace {

// What no integer reader may take, whatever its type.
const std::string kNotNumbers[] = {
    "",    "+",   "-",    "+-1", "-+1", "--1", "++1", " 1", "1 ",  "1_000", "1,000",
    "1.0", "1e3", "0x1F", "1-",  "٣",   "\t7", "7\n", "１", "0b1", "+ 1",
};

// An expected nullopt means the text must be refused.
template <class T>
using Cases = std::initializer_list<std::pair<std::string, std::optional<T>>>;

// The reader gives each case's value, and nothing for any of kNotNumbers.
template <class T>
void expect_reads(std::optional<T> (*parse)(std::string_view), Cases<T> cases) {
    for (const auto& [text, value] : cases) EXPECT_EQ(parse(text), value) << text;
    // The shared list runs for each type under test, so a case table needs only the values and
    // limits particular to its type.
    for (const std::string& text : kNotNumbers) EXPECT_EQ(parse(text), std::nullopt) << text;
}

TEST(Decimal, SignedTakesOneOptionalSignAndTheTypesRange) {
    using I32 = std::int32_t;
    using I64 = std::int64_t;
    // The range ends one past each limit: 2147483647 is read and 2147483648 refused, not wrapped.
    // The minimum has a magnitude one greater than the maximum, so a reader that built the
    // positive value first and then negated it would overflow on -2147483648.
    const Cases<I32> int32_cases = {
        {"0", 0},
        {"-0", 0},
        {"+42", 42},
        {"-42", -42},
        {"007", 7},
        {"2147483647", std::numeric_limits<I32>::max()},
        {"+2147483647", std::numeric_limits<I32>::max()},
        {"-2147483648", std::numeric_limits<I32>::min()},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    expect_reads(parse_signed<I32>, int32_cases);
    // 3000000000 does not fit 32 bits, so reading it shows that the limit follows the type asked
    // for.
    const Cases<I64> int64_cases = {
        {"9223372036854775807", std::numeric_limits<I64>::max()},
        {"-9223372036854775808", std::numeric_limits<I64>::min()},
        {"+3000000000", 3'000'000'000},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
    };
    expect_reads(parse_signed<I64>, int64_cases);
}

TEST(Decimal, UnsignedTakesDigitsOnly) {
    using U16 = std::uint16_t;
    // Leading zeros do not mean octal: 00080 is 80. 65536 would become 0 if it were cut to 16
    // bits, so it must give nothing. Even -0 is refused here, though the signed reader takes it as
    // 0.
    const Cases<U16> cases = {
        {"0", 0},
        {"443", 443},
        {"00080", 80},
        {"65535", 65535},
        {"65536", std::nullopt},
        {"+1", std::nullopt},
        {"-0", std::nullopt},
        {"-1", std::nullopt},
    };
    expect_reads(parse_unsigned<U16>, cases);
}

}  // namespace
}  // namespace tarnwick::decimal
