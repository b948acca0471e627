// Splitting Atmosphere frames into tracking ids and messages, through both ways of reading
// an envelope: the one-pass production path and the two-step path that debugging takes.
#include "dxtrade/wire/frames.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "support/utf8.hpp"

namespace tarnwick::dxtrade {
namespace {

// One pass per envelope (debugging off, the production path), or the envelope and then its
// body (debugging on, with its diagnostic lines).
enum class Path { OnePass, TwoStep };

// Becomes part of the generated test names, where gtest accepts only letters, digits and
// underscores.
std::string path_name(Path path) { return path == Path::OnePass ? "OnePass" : "TwoStep"; }

// Frame and log are kept together so that a test can judge both from a single parse.
struct Captured {
    ParsedFrame frame;
    std::string log;
};

// The debug flag is what selects the path: on for TwoStep, off for OnePass. Stderr is captured
// around the parse alone, so the log holds nothing from the test itself.
Captured parse(std::string_view text, Path path) {
    const Decoding decoding{.debug = path == Path::TwoStep};
    ::testing::internal::CaptureStderr();
    Captured out{parse_atmosphere_frame(text, decoding), {}};
    out.log = ::testing::internal::GetCapturedStderr();
    return out;
}

// Prefixes the byte count, while the parser counts UTF-16 units. The two agree only for ASCII
// text, so JSON with other characters needs its length worked out separately.
std::string framed(std::string_view json) {
    return std::to_string(json.size()) + "|" + std::string(json);
}

const std::string kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
// 53 ASCII characters, so framed() turns it into "53|" followed by the JSON.
const std::string kSwitched = R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"A1"}})";

struct FrameCase {
    std::string name;
    std::string text;
    std::optional<std::string> tracking_id;
    // Counts each envelope that could be read, including one whose body could not and which
    // becomes Unhandled.
    std::size_t messages;
    std::string log_part;  // a line the frame must log ("" for none expected)
};

class Frames : public ::testing::TestWithParam<std::tuple<FrameCase, Path>> {};

// Frame results must be the same on both paths; only the logging differs. OnePass must log nothing
// at all. On TwoStep an empty log_part means the log is not checked, not that it must be empty.
TEST_P(Frames, SplitAsDocumented) {
    const auto& [c, path] = GetParam();
    const auto result = parse(c.text, path);
    EXPECT_EQ(result.frame.tracking_id, c.tracking_id);
    EXPECT_EQ(result.frame.messages.size(), c.messages);
    if (path == Path::OnePass) {
        EXPECT_EQ(result.log, "");
    } else if (!c.log_part.empty()) {
        EXPECT_NE(result.log.find(c.log_part), std::string::npos) << result.log;
    }
}

// Each of the 17 frames runs on both paths. In HandshakeFrame the number parts are skipped, the id
// is taken and only X is logged as non-JSON. ConcatenatedWithoutBar depends on the length prefix:
// after 53 characters the next "53|" starts at once. OnlyType counts as one message because the
// envelope reads and only the body fails. NulByte passes its size of 13 explicitly, since a plain
// literal would end at the embedded NUL.
INSTANTIATE_TEST_SUITE_P(
    Atmosphere, Frames,
    ::testing::Combine(
        ::testing::Values(
            FrameCase{"Hello", "5|hello", std::nullopt, 0,
                      "[ws] Non-JSON frame part (5 chars): hello\n"},
            FrameCase{"TwoMessages", framed(kSwitched) + "|" + framed(kSwitched), std::nullopt, 2,
                      ""},
            FrameCase{"ConcatenatedWithoutBar", framed(kSwitched) + framed(kSwitched), std::nullopt,
                      2, ""},
            FrameCase{"HandshakeFrame", "36|" + kId + "|1700000000000|X", kId, 0,
                      "[ws] Non-JSON frame part (1 chars): X\n"},
            FrameCase{"SecondIdIsNotTaken", kId + "|" + "1f8fad5b-d9cb-469f-a165-70867728950e", kId,
                      0, "Non-JSON frame part (36 chars): 1f8fad5b"},
            FrameCase{"DigitsAreSkipped", "123456789012345678901234567890123456", std::nullopt, 0,
                      ""},
            FrameCase{"OnlyType", R"({"type":"ORDERS"})", std::nullopt, 1,
                      "[ws] Failed to parse ORDERS body"},
            FrameCase{
                "MissingType", R"(12|{"accountId":1,"body":{}})", std::nullopt, 0,
                "[ws] Failed to parse envelope: missing field \"type\" | raw: {\"accountId\":1"},
            FrameCase{"TrailingText", R"({"type":"X"} trailing)", std::nullopt, 0,
                      "Failed to parse envelope"},
            FrameCase{"DuplicateType", R"({"type":"X","type":"Y"})", std::nullopt, 0,
                      "duplicate field \"type\""},
            FrameCase{"TypeNotText", R"({"type":5})", std::nullopt, 0, "Failed to parse envelope"},
            FrameCase{"ArrayForm", R"(["ACCOUNT_SWITCHED",7,{"accountId":"B"}])", std::nullopt, 1,
                      ""},
            FrameCase{"ArrayTooLong", R"(["A",1,{},4])", std::nullopt, 0,
                      "Non-JSON frame part (12 chars)"},
            FrameCase{"InvalidBodyDropsEnvelope", R"({"type":"QUOTE","body":[tru]})", std::nullopt,
                      0, "Failed to parse envelope"},
            FrameCase{"Empty", "", std::nullopt, 0, ""},
            FrameCase{"OnlyBars", "|||", std::nullopt, 0, ""},
            FrameCase{"NulByte", std::string("{\"type\":\"A\0\"}", 13), std::nullopt, 0,
                      "Failed to parse envelope"}),
        ::testing::Values(Path::OnePass, Path::TwoStep)),
    [](const auto& info) {
        // Gives names such as Hello_OnePass, which stay unique because each frame name occurs once
        // per path.
        return std::get<0>(info.param).name + "_" + path_name(std::get<1>(info.param));
    });

// For tests that build their own frames and need only the path as parameter.
class FramesLength : public ::testing::TestWithParam<Path> {};

INSTANTIATE_TEST_SUITE_P(BothPaths, FramesLength, ::testing::Values(Path::OnePass, Path::TwoStep),
                         [](const auto& info) { return path_name(info.param); });

// The prefix makes the parser take the whole message before it looks for bars, so the one in "a|b"
// survives. If the count were off, the second envelope would not be found where the first one
// ends.
TEST_P(FramesLength, BarInsideAStringDoesNotSplitALengthPrefixedMessage) {
    // é is one UTF-16 unit in two bytes, 😀 two units in four bytes.
    const std::string order =
        R"({"type":"ORDERS","accountId":"A","body":[{"orderId":1,"rejectReason":"a|b é 😀"}]})";
    const std::size_t units = utf8::utf16_length(order);
    // Checks the arithmetic before the parser is involved: é costs one byte more than its units
    // and 😀 two more, so the unit count is the byte size less three.
    ASSERT_EQ(units, order.size() - 1 - 2);
    const auto result =
        parse(std::to_string(units) + "|" + order + "|" + framed(kSwitched), GetParam());
    ASSERT_EQ(result.frame.messages.size(), 2u) << result.log;
    const auto& orders = std::get<message::Orders>(result.frame.messages[0]);
    ASSERT_EQ(orders.orders.size(), 1u);
    EXPECT_EQ(orders.orders[0].rejectReason, "a|b é 😀");
    // Shows that reading went on at the right place after the multi-byte text.
    EXPECT_TRUE(std::holds_alternative<message::AccountSwitched>(result.frame.messages[1]));
}

// é makes the byte count one larger than the unit count, so the announced length reaches past the
// end of the text.
TEST_P(FramesLength, WrongLengthFallsBackToSplitting) {
    // A byte count instead of the UTF-16 count: the candidate is not an envelope, the split
    // rule still finds the message.
    const std::string json = R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"é"}})";
    const auto result = parse(std::to_string(json.size()) + "|" + json, GetParam());
    ASSERT_EQ(result.frame.messages.size(), 1u);
    EXPECT_EQ(std::get<message::AccountSwitched>(result.frame.messages[0]).account_id, "é");

    // Without a usable length, a '|' inside a string still splits the message.
    const auto split =
        parse(R"(3|{"type":"ACCOUNT_SWITCHED","body":{"accountId":"a|b"}})", GetParam());
    // The prefix 3 covers only the first three characters of the JSON, which are no envelope.
    // Splitting then cuts at the bar in "a|b", and neither half can be read.
    EXPECT_TRUE(split.frame.messages.empty());
}

// Keeps the first result across a second, longer parse. If a message only pointed into a buffer
// reused between calls, its id would have changed by the time it is compared.
TEST_P(FramesLength, MessagesOwnTheirText) {
    ParsedFrame first =
        parse(framed(R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"FIRST"}})"), GetParam())
            .frame;
    // The result is dropped on purpose; only the effect of a further parse on the first result
    // matters.
    parse(framed(R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"SECOND_LONGER"}})"),
          GetParam());
    ASSERT_EQ(first.messages.size(), 1u);
    EXPECT_EQ(std::get<message::AccountSwitched>(first.messages[0]).account_id, "FIRST");
}

// A text id is logged in quotes, a number bare and a missing id as null, so "12" and 12 can be
// told apart. The newline in two of the patterns pins the end of the line.
TEST(FramesLog, GotMessageShowsTheAccountIdAsJson) {
    const auto log = [](std::string_view text) { return parse(text, Path::TwoStep).log; };
    EXPECT_NE(
        log(R"({"type":"X","accountId":"A1"})").find("[ws] Got message type=X accountId=\"A1\""),
        std::string::npos);
    EXPECT_NE(log(R"({"type":"X","accountId":12})").find("accountId=12\n"), std::string::npos);
    EXPECT_NE(log(R"({"type":"X"})").find("accountId=null\n"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::dxtrade
