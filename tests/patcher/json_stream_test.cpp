/*
 * Checks the streaming JSON reader by reassembling what it delivers and comparing that with
 * nlohmann::json. Only the root object's "files" member is streamed; other texts, including nested
 * "files" members and roots that are not objects, must still come back equal to the library's
 * result. Texts the library refuses must be refused by the streamer as well.
 */
#include "patcher/json_stream.h"
#include "support/json_reassemble.h"

#include <gtest/gtest.h>

namespace zor {
namespace {

using Json = nlohmann::json;

TEST(JsonStreaming, BuildsWhatTheLibraryParserBuilds) {
    const char* texts[] = {
        R"({"files":[{"p":"a","s":1},{"p":"b","s":2,"x":[1,{"y":null}]}],"format":1})",
        R"({"format":1,"files":{"a/b":{"s":1,"t":2,"h":"x"},"c":{"s":3}},"version":1})",
        R"({"files":[1,"two",true,null,-3,4.5,[6,[7]],{}],"after":{"files":[8]}})",
        R"({"a":{"files":[1,2]},"files":[]})",       // only the root's member streams
        R"({"files":[{"p":1}],"files":[{"p":2}]})",  // a repeated member: the last wins
        R"({"files":[{"p":1}],"files":"scalar"})",
        R"({"files":{"dup":1,"dup":2}})",
        R"({"files":7})",
        R"({"other":[{"files":[1]}]})",
        R"([{"files":[1,2]},3])",
        R"("text")",
        R"(18446744073709551615)",
        R"({"files":[-9223372036854775808,18446744073709551616,1e308,"\u00e9\ud83d\ude00\n"]})",
        R"( { "files" : [ { } , [ ] ] } )",
        // A member named "" arrives with the key an array element has; it stays a member.
        R"({"files":{"":1},"Fctan":1})",
        R"({"files":{"":[2],"a":{"":3}}})",
        R"({"files":[1],"files":{"":2}})",
        R"({"files":{"":1},"files":[2]})",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        test::StreamedJson r = test::streamAndReassemble(text);
        ASSERT_TRUE(r.parsed);
        EXPECT_EQ(r.root, Json::parse(text));
        EXPECT_EQ(r.largestMember, 0u);
    }
    // Each "files" member starts the stream again, so two of them count two restarts.
    EXPECT_EQ(test::streamAndReassemble(R"({"files":[1],"files":[2]})").restarts, 2u);
}

TEST(JsonStreaming, RefusesWhatTheLibraryRefuses) {
    const char* texts[] = {
        "",
        "{",
        R"({"files":[1,2)",
        R"({"files":[1,]})",
        R"({"files":[{"p":1}]} x)",
        R"({"files":{"a"}})",
        R"({"files":["\ud800"]})",
        "[1] [2]",
        "nul",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        // Each case is first confirmed as refused by the library, so the check is one of
        // agreement.
        EXPECT_FALSE(Json::accept(text));
        EXPECT_FALSE(test::streamAndReassemble(text).parsed);
    }
}

}  // namespace
}  // namespace zor
