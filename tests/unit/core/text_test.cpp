// Character classes, ASCII case and the safe display of outside text: the rules every layer
// shares, checked on the bytes a terminal would misread.
#include "support/text.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

TEST(TextClasses, ControlsAreC0DelC1AndBidi) {
    struct Case {
        char32_t c;
        bool c0, ascii_control, control;
    } cases[] = {
        {U'\0', true, true, true},
        {U'\t', true, true, true},
        {U'\n', true, true, true},
        {U'\x1b', true, true, true},
        {U'\x1f', true, true, true},
        {U' ', false, false, false},
        {U'~', false, false, false},
        {U'\x7f', false, true, true},
        {U'\u0080', false, false, true},
        {U'\u009b', false, false, true},
        {U'\u009f', false, false, true},
        // no-break space, the first character after C1, and a line separator: not controls
        {U'\u00a0', false, false, false},
        {U'\u2028', false, false, false},
        // the bidi marks, embeddings, overrides and isolates reorder a line: controls
        {U'\u061c', false, false, true},
        {U'\u200e', false, false, true},
        {U'\u200f', false, false, true},
        {U'\u202a', false, false, true},
        {U'\u202e', false, false, true},
        {U'\u2066', false, false, true},
        {U'\u2069', false, false, true},
        // their neighbours are not
        {U'\u2029', false, false, false},
        {U'\u202f', false, false, false},
        {U'\u206a', false, false, false},
    };
    for (const Case& c : cases) {
        const auto code = static_cast<unsigned>(c.c);
        EXPECT_EQ(text::is_c0_control(c.c), c.c0) << code;
        EXPECT_EQ(text::is_ascii_control(c.c), c.ascii_control) << code;
        EXPECT_EQ(text::is_control(c.c), c.control) << code;
    }
}

TEST(TextClasses, ControlsInsideUtf8TextAreFoundByCharacterNotByByte) {
    struct Case {
        std::string text;
        bool has_control;
    } cases[] = {
        {"AAPL", false},
        {"", false},
        {"BRK B\x01", true},
        {"x\x7f", true},
        {"caf\xc3\xa9", false},
        {"\xc2\x9b"
         "31m",
         true},  // CSI as a C1 character
        {"\xc2\xa0", false},
        // 0x9B and 0x85 inside other characters, or alone (not UTF-8): no control character
        {"\xe2\x80\x9b", false},
        {"\xc5\x85", false},
        {"\x9b", false},
    };
    for (const Case& c : cases) EXPECT_EQ(text::has_control(c.text), c.has_control) << c.text;
}

TEST(TextClasses, AsciiLettersAndDigitsOnly) {
    for (int c = 0; c < 0x100; ++c) {
        const bool digit = c >= '0' && c <= '9';
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        EXPECT_EQ(text::is_ascii_digit(static_cast<char32_t>(c)), digit) << c;
        EXPECT_EQ(text::is_ascii_letter(static_cast<char32_t>(c)), letter) << c;
        EXPECT_EQ(text::is_ascii_alnum(static_cast<char32_t>(c)), digit || letter) << c;
    }
    EXPECT_FALSE(text::is_ascii_digit(U'\u0661'));  // ARABIC-INDIC DIGIT ONE
    EXPECT_FALSE(text::is_ascii_letter(U'\u00e9'));
}

// Every byte: A-Z and a-z swap case, nothing else changes, under each locale the machine
// has (std::tolower maps Latin-1 and Turkish letters differently in some of them).
TEST(TextCase, OnlyAsciiLettersChangeWhateverTheLocale) {
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    for (const char* locale : {"C", "C.UTF-8", "tr_TR.UTF-8", "tr_TR.ISO-8859-9",
                               "de_DE.ISO-8859-1", "en_US.ISO-8859-1"}) {
        if (std::setlocale(LC_ALL, locale) == nullptr) continue;
        std::string all;
        for (int c = 0; c < 0x100; ++c) all += static_cast<char>(c);
        const std::string lowered = text::to_ascii_lower(all);
        ASSERT_EQ(lowered.size(), all.size()) << locale;
        for (int c = 0; c < 0x100; ++c) {
            const auto byte = static_cast<char>(c);
            const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : byte;
            const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : byte;
            EXPECT_EQ(lowered[static_cast<std::size_t>(c)], lower) << locale << " " << c;
            EXPECT_EQ(text::ascii_lower(byte), lower) << locale << " " << c;
            EXPECT_EQ(text::ascii_upper(byte), upper) << locale << " " << c;
        }
    }
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(TextCase, ComparesIgnoringAsciiCase) {
    struct Case {
        std::string a, b;
        bool equal, a_starts_with_b;
    } cases[] = {
        {"Set-Cookie: s=1", "set-cookie:", false, true},
        {"GTC", "gtc", true, true},
        {"Host", "HOST", true, true},
        {"", "", true, true},
        {"set", "set-cookie:", false, false},
        {"Sec-WebSocket-Key", "Sec-WebSocket-Kez", false, false},
        // non-ASCII letters never fold: "É" is not "é"
        {"\xc3\x89", "\xc3\xa9", false, false},
        // '@' and '`' sit next to the letters and are not their other case
        {"@", "`", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text::equals_ignoring_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(text::starts_with_ignoring_case(c.a, c.b), c.a_starts_with_b)
            << c.a << " / " << c.b;
    }
}

TEST(ShownText, EscapesControlsAndCutsLongText) {
    struct Case {
        std::string in;
        std::size_t max_chars;
        std::string out;
    };
    const Case cases[] = {
        {"plain\ntext\twith tabs", 100, "plain\ntext\twith tabs"},
        {"\x1b[31mred\r\x7f", 100, "\\x1b[31mred\\x0d\\x7f"},
        {"caf\xc3\xa9 \xc2\x9b"
         "1m",
         100, "caf\xc3\xa9 \\xc2\\x9b1m"},
        {"bad \xff\xe2\x82 end", 100, "bad \\xff\\xe2\\x82 end"},
        {"\xc3\xa9\xc3\xa9\xc3\xa9", 2, "\xc3\xa9\xc3\xa9\u2026 (2 more bytes)"},
        {"abc", 3, "abc"},
        {"", 5, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(shown_text(c.in, c.max_chars), c.out) << c.in;
}

TEST(SafeText, OneLineEscapesLineEndsSeveralLinesKeepThem) {
    struct Case {
        std::string in;
        std::string one_line;
        std::string lines;
    } cases[] = {
        {"a\tb\nc", "a\\x09b\\x0ac", "a\tb\nc"},
        {"\x1b[2Jx\r", "\\x1b[2Jx\\x0d", "\\x1b[2Jx\\x0d"},
        {"\x7f\x01", "\\x7f\\x01", "\\x7f\\x01"},
        // NEL and CSI as C1 characters; a no-break space is text
        {"\xc2\x85\xc2\x9b\xc2\xa0", "\\xc2\\x85\\xc2\\x9b\xc2\xa0",
         "\\xc2\\x85\\xc2\\x9b\xc2\xa0"},
        // invalid bytes, one escape per byte; the characters around them intact
        {"\xff\xe2\x80Z\xc3\xbcrich", "\\xff\\xe2\\x80Z\xc3\xbcrich",
         "\\xff\\xe2\\x80Z\xc3\xbcrich"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80"},  // a surrogate is not UTF-8
        {"\xe2\x80\x94 \xf0\x9f\x98\x80", "\xe2\x80\x94 \xf0\x9f\x98\x80",
         "\xe2\x80\x94 \xf0\x9f\x98\x80"},
        // a right-to-left override cannot turn "bad" text around
        {"bad\xe2\x80\xae DETCEJER TON", "bad\\xe2\\x80\\xae DETCEJER TON",
         "bad\\xe2\\x80\\xae DETCEJER TON"},
        {"\xe2\x81\xa6x\xe2\x81\xa9", "\\xe2\\x81\\xa6x\\xe2\\x81\\xa9",
         "\\xe2\\x81\\xa6x\\xe2\\x81\\xa9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escape_controls(c.in), c.one_line) << c.in;
        EXPECT_EQ(escape_controls_in_lines(c.in), c.lines) << c.in;
    }
}

TEST(SafeText, QuotedValuesEscapeQuotesBackslashesAndControls) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"AAPL", "\"AAPL\""},
        {"", "\"\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\x", "\"C:\\\\x\""},
        {"a\nb", "\"a\\x0ab\""},
        {"\xc2\x9b\xff", "\"\\xc2\\x9b\\xff\""},
    };
    for (const Case& c : cases) EXPECT_EQ(quote_value(c.in), c.out) << c.in;
}

TEST(SafeText, DurationsInWholeSecondsOrMilliseconds) {
    EXPECT_EQ(shown_duration(60s), "60 s");
    EXPECT_EQ(shown_duration(0ms), "0 s");
    EXPECT_EQ(shown_duration(250ms), "250 ms");
    EXPECT_EQ(shown_duration(1500ms), "1500 ms");
}

}  // namespace
}  // namespace tarnwick
