// The one UTF-8 decoder and what is built on it: which byte sequences are characters, and how
// invalid bytes count.
#include "support/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tarnwick;

TEST(Utf8, DecodesValidSequencesAndRefusesTheRest) {
    struct Case {
        const char* what;
        std::string bytes;
        char32_t code_point;  // of the first character
        std::size_t length;   // 0: not valid
    } cases[] = {
        {"ascii", "A", U'A', 1},
        {"two bytes", "\xC3\xA9", U'\u00E9', 2},
        {"three bytes", "\xE2\x80\x94", U'\u2014', 3},
        {"four bytes", "\xF0\x9F\x98\x80", U'\U0001F600', 4},
        {"highest", "\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
        {"overlong two", "\xC0\x80", 0, 0},
        {"overlong three", "\xE0\x80\x80", 0, 0},
        {"overlong four", "\xF0\x80\x80\x80", 0, 0},
        {"surrogate", "\xED\xA0\x80", 0, 0},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
        {"continuation first", "\x80", 0, 0},
        {"cut short", "\xE2\x80", 0, 0},
        {"bad continuation", "\xC3\x41", 0, 0},
    };
    // A refused sequence is known by its length of 0 alone; its code point is not compared.
    // Overlong forms are refused although their bits decode: C0 80 would spend two bytes on a
    // value that fits in one. A valid character is also encoded again and has to give the same
    // bytes.
    for (const auto& c : cases) {
        const utf8::Decoded d = utf8::decode(c.bytes, 0);
        EXPECT_EQ(d.length, c.length) << c.what;
        if (c.length != 0) {
            EXPECT_EQ(d.code_point, c.code_point) << c.what;
            std::string again;
            utf8::append(again, d.code_point);
            EXPECT_EQ(again, c.bytes) << c.what;
        }
        // A valid case holds a single character, so the whole text is valid exactly when that
        // character is.
        EXPECT_EQ(utf8::is_valid(c.bytes), c.length != 0) << c.what;
    }
}

TEST(Utf8, CountsAndCutsWithEachInvalidByteAsOneCharacter) {
    struct Case {
        std::string text;
        std::size_t chars;
        std::size_t utf16_units;
        std::string first_two;
    } cases[] = {
        {"", 0, 0, ""},
        {"abc", 3, 3, "ab"},
        {"\xC3\xA9t\xC3\xA9", 3, 3, "\xC3\xA9t"},
        {"\xF0\x9F\x98\x80x", 2, 3, "\xF0\x9F\x98\x80x"},
        // a stray continuation byte and a cut-short sequence count one per byte
        {"\x80\xE2\x80", 3, 3, "\x80\xE2"},
        {"a\xFF\xFE", 3, 3, "a\xFF"},
    };
    // Characters and UTF-16 units differ above U+FFFF: the emoji is one character but two units,
    // so with x the counts are 2 and 3. The cut counts characters, not bytes, so two characters
    // keep all five bytes there.
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::char_count(c.text), c.chars) << c.text;
        EXPECT_EQ(utf8::utf16_length(c.text), c.utf16_units) << c.text;
        EXPECT_EQ(utf8::cut_chars(c.text, 2), c.first_two) << c.text;
    }
    EXPECT_EQ(utf8::cut_chars("\xE2\x80\x94\xE2\x80\x94", 1), "\xE2\x80\x94") << "never splits";
}

TEST(Utf8, CodePointsReplaceEachInvalidByteAndEncodeBack) {
    struct Case {
        std::string text;
        std::u32string code_points;
    } cases[] = {
        {"", U""},
        {"Z\xC3\xBCrich \xE6\xA0\xAA", U"Z\u00FCrich \u682A"},
        {"\xF0\x9F\x98\x80", U"\U0001F600"},
        // each bad byte on its own: a stray continuation, a cut-short sequence, a surrogate
        {"a\x80"
         "b",
         U"a\uFFFDb"},
        {"\xE2\x80", U"\uFFFD\uFFFD"},
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
        {"\xC0\xAF", U"\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::code_points(c.text), c.code_points) << c.text;
        // Just valid text can come back: an invalid byte has become U+FFFD, which encodes to three
        // bytes of its own, and the original byte is lost.
        if (utf8::is_valid(c.text)) {
            EXPECT_EQ(utf8::encode(c.code_points), c.text) << c.text;
        }
    }
    // For the same byte decode reports length 0, while this reports 1, so a loop that advances by
    // the length moves past a bad byte instead of standing still.
    EXPECT_EQ(utf8::decode_or_replace("\xFFx", 0).code_point, utf8::kReplacement);
    EXPECT_EQ(utf8::decode_or_replace("\xFFx", 0).length, 1u);
    EXPECT_EQ(utf8::decode_or_replace("\xC3\xA9", 0).length, 2u);
}

}  // namespace
