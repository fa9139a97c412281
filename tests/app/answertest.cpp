// The answer's text is the request's JSON with the message in "mime",
// written straight from the request and the message: the bytes the JSON
// library writes for the request with "mime" set to the message, member for
// member, whatever the message holds.

#include "app/operation.h"

#include "json/parsed.h"
#include "json/value.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Quillmere::JSON::Parsed;
using Quillmere::JSON::Value;

namespace {

// The answer as the JSON library writes it.
std::string library(std::string const& request, std::string const& message)
{
    Value value = Parsed(request);
    value.set("mime", Value(message.data(), message.size()));
    return value.json();
}

TEST(AnswerText, IsTheLibrarysTextOfTheRequestWithTheMessage)
{
    std::string every;
    for (int byte = 1; byte < 256; ++byte) every += static_cast<char>(byte);
    std::vector<std::string> const requests = {
        R"({"mime":{"subject":"S"}})",
        R"({"data":{"a":[1,2.5,"x",true,null,{},[]]},"mime":{"subject":"S"},"force":"yes"})",
        R"({"body":{"subject":"S"},"data":{}})",
        R"({"mime":null,"k\/\u0001\u00e9\"":"v\u2028\ud83d\ude00/"})",
        R"({"nested":{"deeper":{"deepest":[[],[{}],"\n\t"]}},"mime":[1,"mime"]})",
    };
    std::vector<std::string> const messages = {
        "",
        "From: a@example.org\r\nSubject: S\r\n\r\nBody </p> \"quoted\" \\ back\r\n",
        every,
        std::string(100000, 'x') + "\x01\x7f\xc3\xa9/",
    };
    for (std::string const& request : requests) {
        for (std::string const& message : messages) {
            SCOPED_TRACE(request + " / message of " + std::to_string(message.size()) + " bytes");
            EXPECT_EQ(Operation::answerText(Parsed(request), message), library(request, message));
        }
    }
}

TEST(AnswerText, KeepsANulByte)
{
    // The library ends a string at a NUL byte; the answer keeps the rest.
    std::string const message("a\0b", 3);
    EXPECT_EQ(Operation::answerText(Parsed(std::string(R"({"mime":1})")), message), R"({ "mime": "a\u0000b" })");
}

} // namespace
