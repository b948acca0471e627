// Framing and the field codec: length prefixes across arbitrary chunking, the readers' unset
// conventions, bounded counts, and the writer's refusal of unsendable text.
#include "tws/wire.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace tarnwick::tws::wire {
namespace {

using namespace std::string_literals;

// The length counts the payload only, not its own four bytes: "17" and "1" with their NULs make 5.
// A length of 300 is 0x012c and so needs two bytes, which shows that the high byte goes first.
TEST(Frame, PrefixesBigEndianLength) {
    EXPECT_EQ(frame("17\0"s
                    "1\0"s),
              "\0\0\0\x05"s
              "17\0"s
              "1\0"s);
    EXPECT_EQ(frame(std::string(300, 'x')).substr(0, 4), "\0\0\x01\x2c"s);
}

TEST(FrameReader, ReassemblesFramesFromAnyChunking) {
    // The stream holds 20 bytes in three frames, and the chunk size runs from 1 to all 20. Chunks
    // thus end inside a prefix, inside a body and exactly on a frame boundary.
    const std::string stream = frame("a\0"s) + frame(""s) + frame("bcd\0e\0"s);
    for (std::size_t chunk = 1; chunk <= stream.size(); ++chunk) {
        FrameReader reader;
        std::vector<std::string> got;
        for (std::size_t at = 0; at < stream.size(); at += chunk) {
            reader.append(std::string_view(stream).substr(at, chunk));
            // One append can complete several frames, so the reader is drained until it has none
            // left. The outer result reports a broken stream and the inner one whether a frame is
            // ready; an empty frame is ready too and must not be mistaken for "nothing yet".
            while (true) {
                auto next = reader.next();
                ASSERT_TRUE(next.has_value());
                if (!*next) break;
                got.emplace_back(**next);
            }
        }
        EXPECT_EQ(got, (std::vector<std::string>{"a\0"s, ""s, "bcd\0e\0"s})) << "chunk " << chunk;
    }
}

// The prefix alone settles it: 0x01000000 is refused as soon as its four bytes are there, before
// any body is buffered. 0x00ffffff is still allowed, so the second reader reports no error and
// waits for more.
TEST(FrameReader, RefusesLengthAboveLimitWithoutWaitingForTheBody) {
    FrameReader reader;
    reader.append("\x01\0\0\0"s);  // 16 MiB, one more than allowed
    auto next = reader.next();
    ASSERT_FALSE(next.has_value());
    EXPECT_NE(next.error().text().find("bad message length"), std::string::npos);

    FrameReader at_limit;
    at_limit.append("\0\xff\xff\xff"s);
    auto waiting = at_limit.next();
    ASSERT_TRUE(waiting.has_value());
    EXPECT_FALSE(waiting->has_value());
}

TEST(FieldReader, ReadsTypedFieldsInOrder) {
    const std::string in_bytes =
        "61\0-3\0\0"
        "150.25\0"
        "1\0"
        "abc\0"s;
    FieldReader in(in_bytes);
    EXPECT_EQ(in.int32(), 61);
    EXPECT_EQ(in.int32(), -3);
    EXPECT_EQ(in.int32(), 0);  // empty reads as 0
    EXPECT_EQ(in.number(), 150.25);
    EXPECT_TRUE(in.boolean());
    EXPECT_EQ(in.text(), "abc");
    EXPECT_TRUE(in.ok());
    // Reaching the end is no error in itself. Only the next read fails; it returns the default ""
    // and leaves the reason in error().
    EXPECT_TRUE(in.at_end());
    EXPECT_EQ(in.text(), "");
    EXPECT_FALSE(in.ok());
    EXPECT_EQ(*in.error(), "missing field");
}

// number() and decimal() agree on empty fields and on the largest double, but only decimal() takes
// the largest 32-bit and 64-bit integers as unset. Infinity is a value for both.
TEST(FieldReader, UnsetMarkersReadAsAbsent) {
    struct Case {
        std::string text;
        std::optional<double> number;
        std::optional<double> decimal;
    };
    const Case cases[] = {
        {"", std::nullopt, std::nullopt},
        {"1.7976931348623157E308", std::nullopt, std::nullopt},   // Java
        {"1.7976931348623157e+308", std::nullopt, std::nullopt},  // Python
        {"1.797693135e+308", std::nullopt, std::nullopt},         // C++ %.10g, overflows a double
        {"2147483647", 2147483647.0, std::nullopt},
        {"9223372036854775807", 9223372036854775807.0, std::nullopt},
        {"0.0", 0.0, 0.0},
        {"-110", -110.0, -110.0},
        {"0.0001", 0.0001, 0.0001},
        {"Infinity", std::numeric_limits<double>::infinity(),
         std::numeric_limits<double>::infinity()},
    };
    for (const Case& c : cases) {
        // The same text is written twice because each read consumes a field, and the two readings
        // are compared on one payload.
        const std::string payload = c.text + '\0' + c.text + '\0';
        FieldReader in(payload);
        EXPECT_EQ(in.number(), c.number) << c.text;
        EXPECT_EQ(in.decimal(), c.decimal) << c.text;
        // An unset marker must not count as a failure, or the rest of the message would be lost.
        EXPECT_TRUE(in.ok()) << c.text;
    }
}

// For these readers an empty field and the type's largest value both mean unset. max_text()
// returns the characters unchanged, so "12.5" is not passed through a double.
TEST(FieldReader, MaxIntAndMaxText) {
    const std::string in_bytes =
        "2147483647\0\0"
        "5\0"
        "1.7976931348623157E308\0"
        "12.5\0\0"s;
    FieldReader in(in_bytes);
    EXPECT_EQ(in.max_int(), std::nullopt);
    EXPECT_EQ(in.max_int(), std::nullopt);
    EXPECT_EQ(in.max_int(), 5);
    EXPECT_EQ(in.max_text(), std::nullopt);
    EXPECT_EQ(in.max_text(), "12.5");
    EXPECT_EQ(in.max_text(), std::nullopt);
    EXPECT_TRUE(in.ok());
}

// An integer has to fill its whole field: trailing letters, a fraction, a lone sign, a leading
// space and a value beyond 32 bits all fail. The valid 7 behind it then reads as 0, so a caller
// can read a whole message and check ok() once at the end.
TEST(FieldReader, BadNumbersFailAndTheFailureSticks) {
    for (const std::string bad : {"12x", "1.5", "99999999999", "-", " 1"}) {
        const std::string in_bytes = bad + '\0' + "7\0"s;
        FieldReader in(in_bytes);
        in.int32();
        EXPECT_FALSE(in.ok()) << bad;
        EXPECT_EQ(in.int32(), 0) << "reads after a failure return defaults";
    }
    const std::string unterminated_bytes = "5\0abc"s;
    FieldReader unterminated(unterminated_bytes);
    EXPECT_EQ(unterminated.int32(), 5);
    unterminated.text();
    EXPECT_EQ(*unterminated.error(), "unterminated field");
}

// The argument is the least number of fields one entry takes. Two entries of two need four fields,
// which are there; five would need ten, more than the eight bytes left. A refused count returns 0,
// so a loop over it does not run.
TEST(FieldReader, CountIsBoundedByWhatThePayloadHolds) {
    const std::string fits_bytes = "2\0a\0b\0c\0d\0"s;
    FieldReader fits(fits_bytes);
    EXPECT_EQ(fits.count(2), 2u);
    EXPECT_TRUE(fits.ok());

    for (const std::string count : {"5", "2000000000", "-1"}) {
        const std::string in_bytes = count + '\0' + "a\0b\0c\0d\0"s;
        FieldReader in(in_bytes);
        EXPECT_EQ(in.count(2), 0u) << count;
        EXPECT_FALSE(in.ok()) << count;
    }
}

TEST(FieldReader, UnescapesUnicodeEscapes) {
    const std::string in_bytes =
        "Soci\\u00e9t\\u00e9 G\\u00e9n\\u00e9rale\0"
        "\\ud83d\\ude00\0"
        "a\\u12\0"
        "\\udc00\0"s;
    FieldReader in(in_bytes);
    EXPECT_EQ(in.escaped_text(), "Société Générale");
    // 0xd83d and 0xde00 combine to U+1F600, which takes four bytes in UTF-8. Converting each half
    // by itself would give invalid text.
    EXPECT_EQ(in.escaped_text(), "\xF0\x9F\x98\x80");  // surrogate pair: one code point
    EXPECT_EQ(in.escaped_text(), "a\\u12");            // too short: left as it is
    // Half a pair stands for no character, so U+FFFD takes its place.
    EXPECT_EQ(in.escaped_text(), "\xEF\xBF\xBD");      // lone surrogate
}

TEST(FieldWriter, WritesTwsForms) {
    FieldWriter w;
    // An absent optional and one that holds 2147483647 both leave an empty field, matching what
    // max_int() reads back. A plain add() of the largest double writes it out in the E308 form
    // instead.
    w.add(71)
        .add(std::int64_t{-1})
        .add(true)
        .add(150.25)
        .add(0.0)
        .add(std::numeric_limits<double>::max())
        .add(std::numeric_limits<double>::infinity())
        .add_decimal(100.0)
        .add_decimal(0.5)
        .add_max(std::optional<int>())
        .add_max(std::optional<int>(2147483647))
        .add_max(std::optional<double>(2.5))
        .add("");
    auto payload = std::move(w).finish();
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ(*payload,
              "71\0-1\0"
              "1\0"
              "150.25\0"
              "0\0"
              "1.7976931348623157E308\0Infinity\0"
              "100\0"
              "0.5\0\0\0"
              "2.5\0\0"s);
}

TEST(FieldWriter, RefusesTextThatWouldBreakTheFraming) {
    // A NUL would split the text into two fields and shift all that follow. Bytes beyond ASCII and
    // control characters such as 0x01 are refused as well, but tab, line feed and carriage return
    // pass.
    for (const std::string& bad : {"AA\0PL"s, "caf\xc3\xa9"s, "\x01"s}) {
        FieldWriter w;
        w.add(81).add(bad);
        // add() can be chained on without a check, because the refusal is remembered and comes out
        // here in place of a payload.
        EXPECT_FALSE(std::move(w).finish().has_value());
    }
    FieldWriter ok;
    ok.add("tab\tnew\nline\r ~");
    EXPECT_TRUE(std::move(ok).finish().has_value());
}

}  // namespace
}  // namespace tarnwick::tws::wire
