// Messages that fall back to Unhandled: the body they carry is written straight from the text
// as it is read, and must be what the JSON tree library's compact dump of the body gives,
// through every way of reading an envelope; a body the tree library refuses makes the whole
// envelope unreadable.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "dxtrade/wire/frames.hpp"
#include "support/json.hpp"
#include "tests/support/case_name.hpp"

namespace tarnwick::dxtrade {
namespace {

struct FallBack {
    std::string type;
    std::string body;
};

// Every way the same envelope text is decoded: one pass, the two steps, and the frame parser
// with debugging off and on.
std::vector<Result<DxTradeMessage>> decode_all_ways(const std::string& text) {
    std::vector<Result<DxTradeMessage>> results;
    json::PaddedBuffer buffer;
    const std::string_view copy = buffer.assign(text);
    const std::size_t readable = buffer.readable_from(copy.data());
    results.push_back(read_message(copy, readable));
    auto envelope = read_envelope(copy, readable);
    results.push_back(envelope ? into_message(std::move(*envelope))
                               : Result<DxTradeMessage>(fail(std::move(envelope.error()))));
    for (const bool debug : {false, true}) {
        ::testing::internal::CaptureStderr();
        auto frame = parse_atmosphere_frame(text, Decoding{.debug = debug});
        ::testing::internal::GetCapturedStderr();
        if (frame.messages.size() == 1) {
            results.push_back(std::move(frame.messages.front()));
        } else {
            results.push_back(fail(Error::json("the frame gave no message")));
        }
    }
    return results;
}

// The record as it was built before the body was written without a tree.
message::Unhandled by_tree(const FallBack& c) {
    return {c.type, nlohmann::json::parse(c.body).dump()};
}

class FallsBack : public ::testing::TestWithParam<FallBack> {};

TEST_P(FallsBack, CarriesTheBodyAsTheTreeLibraryWritesIt) {
    const FallBack& c = GetParam();
    const std::string texts[] = {
        R"({"type":")" + c.type + R"(","accountId":"A1","body":)" + c.body + "}",
        R"({"body":)" + c.body + R"(,"type":")" + c.type + R"("})",
        R"([")" + c.type + R"(",null,)" + c.body + "]",
    };
    for (const std::string& text : texts) {
        for (auto& result : decode_all_ways(text)) {
            ASSERT_TRUE(result) << text << ": " << result.error().text();
            ASSERT_TRUE(std::holds_alternative<message::Unhandled>(*result)) << text;
            EXPECT_EQ(std::get<message::Unhandled>(*result), by_tree(c)) << text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, FallsBack,
    ::testing::Values(
        // An older platform's book: the symbol beside the levels, no "orderBookSymbol".
        FallBack{
            "LADDER",
            R"([{"symbol":"A","modelFilter":"ORDER","bids":[{"price":1.5,"size":3,"marketMakerTOs":[{"exchangeCode":"Q","size":1},{"size":2,"exchangeCode":"R"}]}],"asks":[]}])"},
        FallBack{"LADDER",
                 R"([{"orderBookSymbol":{"symbol":"A","modelFilter":"ORDER"}},{"bids":[]}])"},
        FallBack{"ORDERS", R"([{"orderId":1,"side":1,"quantity":2.50,"legs":[{"price":10}]}])"},
        FallBack{"QUOTE", R"([{"symbol":"A","bid":"1"}])"},
        // Keys: sorted by their bytes, a repeated one keeps its last value, escapes undone.
        FallBack{"UNKNOWN", R"({"b":1,"a":2,"b":[true,false,null],"B":{}})"},
        FallBack{"UNKNOWN", R"({"z":{"y":1,"x":2,"y":3},"a":[{"d":1,"c":{"f":[],"e":{}}}]})"},
        FallBack{"UNKNOWN", R"({"\u00e9":1,"z":2,"Z":3,"a\u0000":4,"a":5,"ab":6,"":7})"},
        FallBack{"UNKNOWN", R"({"\u0062":1,"a":2,"\u0061":3,"c\"d":4,"c":5})"},
        FallBack{
            "UNKNOWN",
            R"({"k17":17,"k16":16,"k15":15,"k14":14,"k13":13,"k12":12,"k11":11,"k10":10,"k09":9,"k08":8,"k07":7,"k06":6,"k05":5,"k04":4,"k03":3,"k02":2,"k01":1,"k16":0})"},
        // Strings: escapes written the way the tree writes them.
        FallBack{
            "UNKNOWN",
            R"(["tab\there","\/","\u00e9","\ud83d\ude00","\u001f","\u007f","q\"b\\","\u2028","\b\f\n\r","é 漢"])"},
        // Numbers: integers as they are, floats in the tree library's forms (which, for the
        // last two, are not the shortest).
        FallBack{
            "UNKNOWN",
            R"([0,-0,1.0,1e5,1E-7,0.1,123.45,-0.0,1e-400,0.30000000000000004,1.7976931348623157e308,5e-324,1e15,1e16,123456789012345678,-8.48162069870304e+18,4.1752050594835e+78])"},
        FallBack{"UNKNOWN", R"([18446744073709551615,-9223372036854775808,9223372036854775808])"},
        // Floats of more than 19 digits (which the reader's get_number() gets wrong).
        FallBack{
            "UNKNOWN",
            R"([184467440337095.1616,1.2345678901234567890,12345678901234567890.5,123456789012345678901234.0])"},
        // Beyond what the writer reads: the tree library's own reading.
        FallBack{"UNKNOWN", R"({"big":18446744073709551616,"small":-9223372036854775809})"},
        FallBack{"LADDER", R"([{"symbol":"A","bids":[{"price":1,"size":123456789012345678901}]}])"},
        // Spacing, empty containers, deep nesting.
        FallBack{"UNKNOWN", "{ \"b\" : [ 1 , 2 ] ,\n\t\"a\" : { } , \"c\" : [ ] }"},
        FallBack{"UNKNOWN", std::string(300, '[') + "{\"b\":1,\"a\":2}" + std::string(300, ']')},
        // Bodies that are not arrays or objects.
        FallBack{"ORDERS", R"("text")"}, FallBack{"UNKNOWN", "42.0"}, FallBack{"ORDERS", "null"},
        FallBack{"MESSAGE", R"([{"messageCategory":"INFO"}])"}),
    testing_support::named_by([](const FallBack& c) { return c.type + " " + c.body; }));

// A body the tree library does not read makes the envelope unreadable, whatever way it is
// read and wherever the fault is.
TEST(FallsBack, ABodyThatIsNotJsonFailsTheEnvelope) {
    const std::string bodies[] = {
        R"([{"symbol":"A","bids":[{"price":1,"size":tru}]}])",
        R"([{"symbol":"A","bids":[1 2]}])",
        R"({"a":1,"b":[1e400]})",
        R"({"a":"\ud800"})",
        R"({"a":01})",
        // Malformed after a string that is written as it stands.
        R"([{"id":41,"symbol":"AAP":"v"}}])",
        R"(["a" "b"])",
    };
    for (const std::string& body : bodies) {
        for (const std::string type : {"LADDER", "UNKNOWN"}) {
            const std::string text = R"({"type":")" + type + R"(","body":)" + body + "}";
            for (auto& result : decode_all_ways(text)) {
                EXPECT_FALSE(result) << text;
            }
        }
    }
}

// A book is refused early only when it surely has no "orderBookSymbol": one that has it after
// its levels, or written with escapes, decodes, whichever way it is read.
TEST(FallsBack, ABookWithItsSymbolAnywhereDecodes) {
    const std::string keys[] = {R"("orderBookSymbol")", R"("order\u0042ookSymbol")"};
    for (const std::string& key : keys) {
        const std::string text = R"({"type":"LADDER","body":[{"bids":[{"price":1.5,"size":3}],)" +
                                 key + R"(:{"symbol":"A","modelFilter":"ORDER"}}]})";
        for (auto& result : decode_all_ways(text)) {
            ASSERT_TRUE(result) << text << ": " << result.error().text();
            const auto& ladder = std::get<message::Ladder>(*result);
            ASSERT_EQ(ladder.books.size(), 1u);
            EXPECT_EQ(ladder.books[0].orderBookSymbol.symbol, "A");
            EXPECT_EQ(ladder.books[0].bids.at(0), (LadderLevelWire{1.5, 3, {}}));
        }
    }
}

}  // namespace
}  // namespace tarnwick::dxtrade
