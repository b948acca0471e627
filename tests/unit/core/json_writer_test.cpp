// The JSON writer: numbers, strings and nesting come out as the JSON library writes them
// (the history probe's output predates this writer), compact and pretty.
#include "support/json_writer.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>

namespace tarnwick::json_out {
namespace {

// append_number adds to the end of the string it is given, so starting from an empty one leaves
// just the number.
std::string number_text(double value) {
    std::string out;
    append_number(out, value);
    return out;
}

std::string string_text(std::string_view text) {
    std::string out;
    append_string(out, text);
    return out;
}

// Values from 1e-4 up to but not including 1e15 are written in positions, so 1e14 is spelled out
// and 1e15 becomes 1e+15. Whole numbers get ".0", exponents have a sign and at least two digits,
// and values JSON cannot express become null.
TEST(JsonWriterNumbers, PositionalAndExponentFormsKeepAFloatLook) {
    const std::pair<double, const char*> cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {150.0, "150.0"},
        {-100.0, "-100.0"},
        {0.5, "0.5"},
        {400.25, "400.25"},
        {0.1, "0.1"},
        {1e-4, "0.0001"},
        {1e-5, "1e-05"},
        {1.5e-7, "1.5e-07"},
        {1e14, "100000000000000.0"},
        {1e15, "1e+15"},
        {123456789012345.6, "123456789012345.6"},
        {123456789012345678.0, "1.2345678901234568e+17"},
        {1e100, "1e+100"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(number_text(value), text) << text;
}

TEST(JsonWriterNumbers, RandomFloatsReadBackAndMatchTheLibrary) {
    // The fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937_64 rng(7);
    for (int i = 0; i < 200000; ++i) {
        // Taking random bits instead of random numbers spreads the values over the whole exponent
        // range, from tiny to huge.
        const std::uint64_t bits = rng();
        double value;
        // Copying the bytes is the defined way to view an integer's bits as a double.
        std::memcpy(&value, &bits, sizeof value);
        // Infinities and NaN are written as null, which strtod cannot read back.
        if (!std::isfinite(value)) continue;
        const std::string ours = number_text(value);
        ASSERT_EQ(std::strtod(ours.c_str(), nullptr), value) << ours;
        // The library's digits are not always the shortest (nor, at 17 digits, the closest):
        // ours are never longer.
        ASSERT_LE(ours.size(), nlohmann::json(value).dump().size()) << ours;
    }
    // Prices and quantities as platforms send them come out exactly as the library writes
    // them.
    for (int cents = -100000; cents <= 100000; ++cents) {
        // Each price is divided afresh from whole cents, so no rounding error builds up from
        // -1000.00 to 1000.00.
        const double price = cents / 100.0;
        ASSERT_EQ(number_text(price), nlohmann::json(price).dump());
    }
}

// The layout rule written out plainly: the shortest scientific digits, the decimal point
// placed by the exponent from 1e-4 up to (not including) 1e15.
std::string laid_out_from_scientific(double value) {
    // The shortest scientific form of a double needs at most 24 characters, so 64 leave ample
    // room. to_chars writes no terminating nul, which is why the text below is built from two
    // pointers.
    char buffer[64];
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
    const std::string text(buffer, end);
    const std::size_t e = text.find('e');
    std::string digits = text.substr(0, e);
    // Without the point, the digits stand alone: 400.25 is first 4.0025e+02 and then 40025.
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    // n is the number of digits before the decimal point, and zero or less when the value is below
    // 0.1 or starts right after the point. For 400.25 the exponent 2 gives n = 3.
    const int n = std::stoi(text.substr(e + 1)) + 1;
    const int k = static_cast<int>(digits.size());
    // 1e15 has n = 16 and takes the exponent form, while 1e14 has n = 15 and does not. At the low
    // end, 1e-5 has n = -4 and takes it, while 1e-4 has n = -3 and does not.
    if (n > 15 || n <= -4) {
        // A single digit gets no point, so the result is 1e+15 and not 1.e+15.
        const std::string mantissa = k > 1 ? digits.substr(0, 1) + "." + digits.substr(1) : digits;
        const int exponent = n - 1;
        return fmt::format("{}e{}{:02}", mantissa, exponent < 0 ? '-' : '+', std::abs(exponent));
    }
    // All digits stand before the point and zeros fill the gap: 150 has digits 15 and n = 3, which
    // gives 15, one zero and then ".0".
    if (k <= n) return digits + std::string(static_cast<std::size_t>(n - k), '0') + ".0";
    if (n > 0)
        return digits.substr(0, static_cast<std::size_t>(n)) + "." +
               digits.substr(static_cast<std::size_t>(n));
    // Here n is zero or negative, and -n zeros follow the point: 0.0001 has n = -3 and gives
    // 0.0001, while 0.5 has n = 0 and gets none.
    return "0." + std::string(static_cast<std::size_t>(-n), '0') + digits;
}

TEST(JsonWriterNumbers, EveryMagnitudeFollowsTheLayoutRule) {
    // Log-uniform over the range where the layout switches, whole numbers included.
    std::mt19937_64 rng(11);
    // The exponent is drawn evenly from -7 to 18, so both switches, at 1e-4 and at 1e15, lie well
    // inside the range.
    std::uniform_real_distribution<double> exponent(-7, 18);
    for (int i = 0; i < 300000; ++i) {
        double value = std::pow(10.0, exponent(rng));
        if (i % 3 == 0) value = std::round(value);
        // Rounding turns values below one half into zero, which the fixed table already covers.
        if (value == 0.0) continue;
        ASSERT_EQ(number_text(value), laid_out_from_scientific(value)) << value;
        // The layout helper is given positive values only, so the sign is put in front of its
        // result.
        ASSERT_EQ(number_text(-value), "-" + laid_out_from_scientific(value)) << value;
    }
    // Next to the edges of the positional range.
    for (const double edge : {1e-4, 1e15, 1.0, 9007199254740992.0}) {
        double value = edge;
        // Fifty steps down and then a hundred values upwards test the closest doubles below the
        // edge, the edge itself and those just above it.
        for (int step = 0; step < 50; ++step) value = std::nextafter(value, 0.0);
        for (int step = 0; step < 100; ++step, value = std::nextafter(value, 1e300)) {
            ASSERT_EQ(number_text(value), laid_out_from_scientific(value)) << value;
        }
    }
}

// Bytes that are not valid UTF-8 are replaced one by one: the three bytes of the surrogate give
// three replacement characters, and the two of the overlong form give two. The slash and byte 7f
// pass unescaped.
TEST(JsonWriterStrings, EscapesAndBadUtf8) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
        {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
        {std::string("nul\0", 4), "\"nul\\u0000\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        {"bad\xff", "\"bad\xef\xbf\xbd\""},
        {"\xc3", "\"\xef\xbf\xbd\""},
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // a surrogate
        {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},                  // overlong
    };
    for (const auto& [text, json] : cases) {
        EXPECT_EQ(string_text(text), json);
        // The writer's keys and values take the same way, after a first member.
        std::string object;
        // The temporary writer appends to the string it was given, so the text is still there
        // after the writer is gone.
        Writer(object).begin_object().field("k", 1.0).field(text, text).end_object();
        EXPECT_EQ(object, "{\"k\":1.0," + json + ":" + json + "}");
    }
    for (const auto& [text, json] : cases) {
        // Valid text comes out as the library writes it.
        if (json.find("\xef\xbf\xbd") == std::string::npos) {
            // Cases with a replacement character are left out, because the library's plain dump()
            // throws on invalid UTF-8.
            EXPECT_EQ(string_text(text), nlohmann::json(text).dump());
        }
    }
}

TEST(JsonWriterStrings, ASpecialByteIsFoundWhereverItStands) {
    // Runs of plain text are scanned several bytes at a time: put each byte that needs a look
    // of its own at every position of a longer text.
    const std::string specials[] = {"\"",   "\\",       std::string(1, '\0'), "\x1f", "\n",
                                    "\x7f", "\xc3\xa9", "\xe2\x82\xac",       "\xff", " "};
    for (const std::string& special : specials) {
        // The range includes 24, so the special text also stands after the last plain character.
        for (std::size_t at = 0; at <= 24; ++at) {
            std::string text(24, 'a');
            text.insert(at, special);
            // The arguments ask for compact output, leave non-ASCII text as it is and replace bad
            // bytes instead of throwing, which matches what the writer does.
            const std::string expected =
                nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            ASSERT_EQ(string_text(text), expected) << at;
            std::string object;
            Writer(object).begin_object().field(text, text).end_object();
            ASSERT_EQ(object, "{" + expected + ":" + expected + "}") << at;
        }
    }
}

TEST(JsonWriterNesting, CompactAndPrettyMatchTheLibrary) {
    // The same calls drive both writers, so compact and pretty output can differ only through the
    // writer's settings.
    const auto build = [](Writer& w) {
        w.begin_object()
            .field("a", std::int64_t{1})
            .key("list")
            .begin_array()
            .value(true)
            .null()
            .begin_object()
            .end_object()
            .begin_array()
            .end_array()
            .end_array()
            .key("empty")
            .begin_array()
            .end_array()
            .field("absent", std::optional<double>{})
            .field("text", std::optional<std::string>{"x"})
            .key("nested")
            .begin_object()
            .field("n", 2.5)
            .end_object()
            .end_object();
    };
    // The ordered type keeps keys as they were inserted. The plain one would sort them, and the
    // texts would not match.
    const nlohmann::ordered_json expected = nlohmann::ordered_json::parse(
        R"({"a":1,"list":[true,null,{},[]],"empty":[],"absent":null,"text":"x","nested":{"n":2.5}})");
    std::string compact;
    Writer compact_writer(compact);
    build(compact_writer);
    EXPECT_EQ(compact, expected.dump());
    std::string pretty;
    // The second argument is the number of spaces per level, the same value that is passed to
    // dump() below.
    Writer pretty_writer(pretty, 2);
    build(pretty_writer);
    EXPECT_EQ(pretty, expected.dump(2));

    // Deeper than the writer keeps in place: [0,[1,[2,...[69],true],...,true],true]
    const auto build_deep = [](Writer& w) {
        for (int level = 0; level < 70; ++level) w.begin_array().value(std::int64_t{level});
        for (int level = 69; level >= 0; --level) {
            w.end_array();
            // A value after each closing bracket shows that the writer still knows the enclosing
            // array has members and needs a comma. The outermost array has nothing around it.
            if (level > 0) w.value(true);
        }
    };
    std::string expected_deep;
    for (int level = 0; level < 70; ++level) expected_deep += "[" + std::to_string(level) + ",";
    // The innermost array holds only 69, so the comma after it has to go.
    expected_deep.pop_back();
    for (int level = 69; level >= 0; --level) expected_deep += level > 0 ? "],true" : "]";
    const auto deep = nlohmann::ordered_json::parse(expected_deep);
    std::string deep_compact, deep_pretty;
    Writer deep_compact_writer(deep_compact), deep_pretty_writer(deep_pretty, 2);
    build_deep(deep_compact_writer);
    build_deep(deep_pretty_writer);
    EXPECT_EQ(deep_compact, deep.dump());
    EXPECT_EQ(deep_pretty, deep.dump(2));

    std::string top_level;
    // A string literal converts to bool more readily than to a string view, so this also checks
    // that it is written as text.
    Writer(top_level).begin_array().value("a").value(std::int64_t{-3}).end_array();
    EXPECT_EQ(top_level, R"(["a",-3])");
}

}  // namespace
}  // namespace tarnwick::json_out
