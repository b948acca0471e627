// The strict reading mechanism: field readers, key tables, documents.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "tests/support/case_name.hpp"
#include "support/json.hpp"

namespace tarnwick::json {

// Every member but required is optional, so after a read an empty one means its key was absent,
// null, or read as nothing. The spread of types gives each reader a target: lenient and raw are
// strings like text, and maybe_number is a double like real, but they are bound to other readers
// in the table below. The two key-length members have keys of 16 and 21 bytes.
struct Sample {
    std::optional<std::string> text;
    std::optional<double> real;
    std::optional<std::int64_t> whole;
    std::optional<std::int32_t> small;
    std::optional<bool> flag;
    std::optional<std::string> lenient;
    std::optional<double> maybe_number;
    std::optional<std::string> raw;
    std::optional<std::map<std::string, std::string>> map;
    std::optional<std::int64_t> sixteen;  // a key of exactly two words
    std::optional<std::int64_t> longer;   // a key past two words
    std::string required;
};

// The table ties each JSON key to a member, and the two need not be spelled alike: "maybeNumber"
// fills maybe_number. A plain field takes the reader for its member's type, while field_with names
// the reader to use instead. The true on the last entry makes its absence an error.
template <>
struct RecordFields<Sample> {
    using T = Sample;
    static constexpr std::array fields{
        field<&T::text>("text"),
        field<&T::real>("real"),
        field<&T::whole>("whole"),
        field<&T::small>("small"),
        field<&T::flag>("flag"),
        field_with<&T::lenient, string_or_number>("lenient"),
        field_with<&T::maybe_number, nan_as_none>("maybeNumber"),
        field_with<&T::raw, raw_json>("raw"),
        field<&T::map>("map"),
        field<&T::sixteen>("sixteenByteKeyAB"),
        field<&T::longer>("keyLongerThanTwoWords"),
        field<&T::required>("required", true),
    };
};

namespace {

// Puts the required key first so that a case only has to give what it is about. The argument must
// be empty or start with a comma: ,"flag":1 becomes {"required":"r","flag":1}. A case that names
// required again therefore makes a duplicate.
Result<Sample> read_sample(std::string_view members) {
    return read_text<Sample>("{\"required\":\"r\"" + std::string(members) + "}");
}

struct Rejected {
    std::string members;
    // Looked for as a substring of the error text, so a case may give the whole message or only
    // the field it must name.
    std::string error_part;
};

class RejectedSample : public ::testing::TestWithParam<Rejected> {};

TEST_P(RejectedSample, FailsNamingTheProblem) {
    const auto result = read_sample(GetParam().members);
    // An assertion that stops the test, because the lines after it read error(), which a
    // successful result does not have.
    ASSERT_FALSE(result.has_value()) << GetParam().members;
    EXPECT_EQ(result.error().kind(), Error::Kind::Json);
    EXPECT_NE(result.error().text().find(GetParam().error_part), std::string::npos)
        << result.error().text();
}

// The integer cases turn on spelling as well as range: 1.0 and 1e3 are whole in value yet refused,
// as is -0, and the range cases lie one past the limits of 64 and 32 bits. Unknown keys are not
// ignored entirely: a repeat is an error, and so is a malformed value such as tru. The last two
// cases show the lenient readers still refusing text that is not JSON.
INSTANTIATE_TEST_SUITE_P(
    Readers, RejectedSample,
    ::testing::Values(Rejected{R"(,"text":"a","text":"b")", "duplicate field \"text\""},
                      Rejected{R"(,"other":1,"other":[2])", "duplicate field \"other\""},
                      Rejected{R"(,"t\u0065xt":"a","text":"b")", "duplicate field \"text\""},
                      // Keys are matched by their unescaped text wherever the escape stands.
                      Rejected{R"(,"unknownKey\u0041":1,"unknownKeyA":2)",
                               "duplicate field \"unknownKeyA\""},
                      Rejected{R"(,"required":"again")", "duplicate field \"required\""},
                      Rejected{R"(,"text":5)", "field \"text\": invalid type: a number"},
                      Rejected{R"(,"real":"1.5")", "field \"real\""},
                      Rejected{R"(,"real":"NaN")", "field \"real\""},
                      Rejected{R"(,"whole":1.5)", "field \"whole\""},
                      Rejected{R"(,"whole":1.0)", "field \"whole\""},
                      Rejected{R"(,"whole":1e3)", "field \"whole\""},
                      Rejected{R"(,"whole":-0)", "field \"whole\""},
                      Rejected{R"(,"whole":9223372036854775808)", "field \"whole\""},
                      Rejected{R"(,"small":2147483648)", "field \"small\""},
                      Rejected{R"(,"small":-2147483649)", "field \"small\""},
                      Rejected{R"(,"flag":1)", "field \"flag\""},
                      Rejected{R"(,"map":{"a":1})", "field \"map\""},
                      Rejected{R"(,"map":{"a":"x","a":"y"})", "duplicate field \"a\""},
                      Rejected{R"(,"ignored":[1,tru])", "field \"ignored\""},
                      Rejected{R"(,"ignored":{"a":01})", "field \"ignored\""},
                      Rejected{R"(,"lenient":[nul])", "field \"lenient\""},
                      Rejected{R"(,"maybeNumber":{"a":fals})", "field \"maybeNumber\""}),
    testing_support::named_by([](const Rejected& c) { return c.error_part + " " + c.members; }));

// Keys are matched where they stand in the text: only their exact text (or its escaped
// form) selects a field, whatever the order and whatever the keys around it.
struct KeyCase {
    std::string members;
    // Here and in the next two members, an empty value means that no key in the case may have
    // filled that field.
    std::optional<std::string> text;
    std::optional<std::int64_t> sixteen;
    std::optional<std::int64_t> longer;
};

class KeyMatching : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyMatching, SelectsOnlyTheExactKey) {
    const auto& c = GetParam();
    const auto result = read_sample(c.members);
    // A near miss is just an unknown key, so the read itself has to succeed; only the values show
    // which field was chosen.
    ASSERT_TRUE(result) << c.members << ": " << result.error().text();
    EXPECT_EQ(result->text, c.text) << c.members;
    EXPECT_EQ(result->sixteen, c.sixteen) << c.members;
    EXPECT_EQ(result->longer, c.longer) << c.members;
}

// The near misses change the last character, add one, or cut the key short. "keyLongerThanTwo" is
// the first 16 bytes of the 21-byte key, so a match on two eight-byte words alone would wrongly
// accept it. "sixteenByteKeyABC" is the opposite case, with the full 16 bytes equal and one byte
// left over.
INSTANTIATE_TEST_SUITE_P(
    Readers, KeyMatching,
    ::testing::Values(
        KeyCase{R"(,"keyLongerThanTwoWords":1,"sixteenByteKeyAB":2,"text":"t")", "t", 2, 1},
        KeyCase{R"(,"keyLongerThanTwoWordX":1,"sixteenByteKeyAC":2,"texT":"t")", {}, {}, {}},
        KeyCase{R"(,"keyLongerThanTwoWords2":1,"sixteenByteKeyABC":2,"text2":"t")", {}, {}, {}},
        KeyCase{R"(,"keyLongerThanTwo":1,"sixteenByteKeyA":2,"tex":"t")", {}, {}, {}},
        KeyCase{R"(,"keyLongerThanTwoWords":1,"sixteenByteKeyAB":2,"text":"t")", "t", 2, 1},
        KeyCase{R"(,"":0,"longer":1,"sixteen":2,"required2":"x")", {}, {}, {}}),
    testing_support::named_by([](const KeyCase& c) { return c.members; }));

TEST(JsonReader, MissingRequiredFieldIsNamed) {
    // Calls read_text directly because read_sample would supply the required key.
    const auto result = read_text<Sample>(R"({"text":"a"})");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "missing field \"required\"");
}

TEST(JsonReader, PlainReadersAcceptTheirTypesAndNull) {
    // Both integers are the lowest value of their type, next to the first refused one for the
    // 32-bit case: -2147483648 reads, -2147483649 does not. The unknown key holds a nested value
    // to show that it is passed over whole.
    const auto result = read_sample(
        R"(,"text":"h\u00e9","real":3,"whole":-9223372036854775808,"small":-2147483648,)"
        R"("flag":false,"map":{"k":"v"},"unknown":{"deep":[1,{"x":null}]})");
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->text, "h\xc3\xa9");
    // A number written without a fraction is accepted for a double, though the reverse, 1.0 for an
    // integer, is refused.
    EXPECT_EQ(result->real, 3.0);
    EXPECT_EQ(result->whole, INT64_MIN);
    EXPECT_EQ(result->small, INT32_MIN);
    EXPECT_EQ(result->flag, false);
    EXPECT_EQ(result->map, (std::map<std::string, std::string>{{"k", "v"}}));

    const auto nulls = read_sample(R"(,"text":null,"real":null,"flag":null,"map":null)");
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->text || nulls->real || nulls->flag || nulls->map);
}

TEST(JsonReader, NegativeZeroReadsAsNegativeFloat) {
    const auto result = read_sample(R"(,"real":-0,"lenient":-0)");
    ASSERT_TRUE(result) << result.error().text();
    ASSERT_TRUE(result->real);
    EXPECT_EQ(*result->real, 0.0);
    // The comparison above cannot see the sign, since -0.0 equals 0.0; only signbit tells them
    // apart.
    EXPECT_TRUE(std::signbit(*result->real));
    // The lenient reader writes -0 as a float as well, because the integer spelling "0" would lose
    // the sign.
    EXPECT_EQ(result->lenient, "-0.0");
}

// One value is given to both lenient readers, and an empty member here means that reader yields
// nothing without failing.
struct Lenient {
    std::string value;
    std::optional<std::string> as_text;
    std::optional<double> as_number;
};

class LenientReaders : public ::testing::TestWithParam<Lenient> {};

TEST_P(LenientReaders, ReadWithoutFailing) {
    const auto& c = GetParam();
    const auto result = read_sample(",\"lenient\":" + c.value + ",\"maybeNumber\":" + c.value);
    ASSERT_TRUE(result) << c.value << ": " << result.error().text();
    EXPECT_EQ(result->lenient, c.as_text) << c.value;
    EXPECT_EQ(result->maybe_number, c.as_number) << c.value;
}

// A quoted "12345" stays text and gives no number, even though its digits would parse. Text output
// is normalised: 1e3 becomes 1000.0, and the array loses its spaces and has its object keys
// sorted. The largest unsigned 64-bit value keeps all its digits as text, while as a double it
// rounds to the nearest representable value.
INSTANTIATE_TEST_SUITE_P(
    Readers, LenientReaders,
    ::testing::Values(
        Lenient{"12345", "12345", 12345.0}, Lenient{"\"12345\"", "12345", std::nullopt},
        Lenient{"\"NaN\"", "NaN", std::nullopt}, Lenient{"12.5", "12.5", 12.5},
        Lenient{"3.0", "3.0", 3.0}, Lenient{"1e3", "1000.0", 1000.0},
        Lenient{"18446744073709551615", "18446744073709551615", 18446744073709551615.0},
        Lenient{"true", "true", std::nullopt}, Lenient{"null", std::nullopt, std::nullopt},
        Lenient{"[1, {\"b\":2,\"a\":1}]", "[1,{\"a\":1,\"b\":2}]", std::nullopt},
        Lenient{"{}", "{}", std::nullopt}),
    testing_support::named_by([](const Lenient& c) { return c.value; }));

TEST(JsonReader, RawJsonKeepsTheValueText) {
    const auto result = read_sample(R"(,"raw": {"b": [1, 2.50], "a": "x"} ,"text":"t")");
    ASSERT_TRUE(result) << result.error().text();
    // The spacing, key order and trailing zero of 2.50 inside the value survive, unlike with the
    // lenient reader, and the blanks around the value are left out.
    EXPECT_EQ(result->raw, R"({"b": [1, 2.50], "a": "x"})");
    EXPECT_EQ(result->text, "t");
    // A null gives an empty member, not the text null.
    EXPECT_EQ(read_sample(R"(,"raw":null)")->raw, std::nullopt);
    EXPECT_EQ(read_sample(R"(,"raw":-1.5e3)")->raw, "-1.5e3");
}

TEST(JsonReader, DocumentLevelFailures) {
    // The zero byte is appended as a char because a string built from a literal would end there,
    // and the case would test a shorter document.
    const std::string nul_inside = std::string(R"({"required":"a)") + '\0' + "b\"}";
    const std::string cases[] = {
        R"({"required":"r"} x)",
        R"({"required":"r"}{})",
        nul_inside,
        R"({"required":"r")",
        "[]",
        "\"text\"",
        "\xff",
        "",
    };
    for (const auto& text : cases) {
        const auto result = read_text<Sample>(text);
        EXPECT_FALSE(result) << text;
    }
    // The counterpart to the trailing-text cases: whitespace on either side of the document is
    // allowed.
    EXPECT_TRUE(read_text<Sample>(" \n{\"required\":\"r\"}\t\r\n "));
}

TEST(JsonReader, ListsOfRecordsNameTheBadElement) {
    const auto ok = read_text<std::vector<Sample>>(R"([{"required":"a"},{"required":"b"}])");
    ASSERT_TRUE(ok);
    ASSERT_EQ(ok->size(), 2u);
    EXPECT_EQ((*ok)[1].required, "b");
    // The second element has the wrong type for required, so the error must carry its zero-based
    // position, 1.
    const auto bad = read_text<std::vector<Sample>>(R"([{"required":"a"},{"required":1}])");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().text().find("[1]"), std::string::npos) << bad.error().text();
    // A lone record is not taken as a list of one.
    EXPECT_FALSE(read_text<std::vector<Sample>>(R"({"required":"a"})"));
}

TEST(JsonReader, ManyUnknownKeysStillCatchARepeat) {
    // Forty distinct unknown keys, k0 to k39, are accepted on their own, so the failures below can
    // only come from the added repeat.
    std::string members;
    for (int i = 0; i < 40; ++i) members += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
    EXPECT_TRUE(read_sample(members));
    EXPECT_FALSE(read_sample(members + ",\"k3\":0"));   // among the first eight
    EXPECT_FALSE(read_sample(members + ",\"k30\":0"));  // among the rest
}

}  // namespace
}  // namespace tarnwick::json
