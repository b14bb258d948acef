// vkrctl's output of appliance text: plain fields escaped, JSON valid and
// without raw C1 controls, whatever bytes the appliance sent.
#include <gtest/gtest.h>

#include "cli/Output.h"

namespace vkr::cli {
namespace {

TEST(Output, JsonEscapesC1AndDecodesLatin1) {
    struct Case {
        std::string bytes;
        std::string json;
    };
    const Case cases[] = {
        {"clock", R"({"h":"clock"})"},
        {"\x1b[2J", R"({"h":"\u001b[2J"})"},
        {"\xc2\x9b"
         "2J",
         R"({"h":"\u009b2J"})"},  // UTF-8 C1
        {"\x9b"
         "2J",
         R"({"h":"\u009b2J"})"},                       // Latin-1 C1
        {"caf\xe9", "{\"h\":\"caf\xc3\xa9\"}"},        // Latin-1 text, as UTF-8
        {"caf\xc3\xa9", "{\"h\":\"caf\xc3\xa9\"}"},    // UTF-8 kept
        {"\xc2\xa0nbsp", "{\"h\":\"\xc2\xa0nbsp\"}"},  // C2 A0 is no control
    };
    for (const auto& c : cases) {
        const nlohmann::json doc = {{"h", jsonText(c.bytes)}};
        const std::string text = dumpJson(doc);
        EXPECT_EQ(text, c.json) << c.bytes;
        EXPECT_EQ(nlohmann::json::parse(text), doc);  // still the same document
    }
}

TEST(Output, PlainFieldsAndLines) {
    EXPECT_EQ(plainField("a\r\nb\x1b"), "a\\r\\nb\\x1b");
    EXPECT_EQ(plainLines("one\r\ntwo\rthree\n"), "one\ntwo\\rthree\n");
}

}  // namespace
}  // namespace vkr::cli
