// Faults the document fuzz target found, each kept as a case of the
// behaviour it broke: an embedded item whose Content-ID the message, always
// written as 7-bit text, cannot carry.

#include "json/value.h"
#include "responsive/document.h"
#include "responsive/errors.h"
#include "responsive/mime.h"
#include "responsive/outputflags.h"
#include "support.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

using Quillmere::JSON::Value;
using Quillmere::Responsive::Document;
using Quillmere::Responsive::Errors;
using Quillmere::Responsive::MIME;
using ResponsiveTest::json;
using ResponsiveTest::TestResources;

namespace {

// A document whose only embedded item has the id `id`, raw or online.
Document withItem(std::string const& id, bool online)
{
    Value document = json(R"({"subject":"S","from":"a@example.org","to":"b@example.org",
        "content":{"blocks":[{"type":"text","content":"<p>x</p>"}]}})");
    Value item = json(online ? R"({"url":"http://x.example/a.png"})" : R"({"data":"QQ==","type":"image/png"})");
    item.set("id", Value(id));
    Value list = json("[]");
    list.append(item);
    document.set("embedded", list);
    return Document(document);
}

} // namespace

TEST(DocumentFuzzFindings, ContentIdsTheMessageCannotCarry)
{
    // Such an id used to pass the build without a problem, and the finished
    // message then refused to be written ("cannot be written as 7-bit
    // text", "a line longer than 998 bytes"), or had its id changed by the
    // folding. It is an invalid id now: a problem of the build, the item
    // left out, and the rest of the message written. 986 bytes is the most
    // that fits behind "Content-ID: " on a line of 998, whichever line the
    // writer puts it on.
    std::string const longest = "<" + std::string(980, 'a') + "@x.e>";
    ASSERT_EQ(longest.size(), 986u);
    std::string const tooLong = "<" + std::string(981, 'a') + "@x.e>";
    struct Case {
        char const* label;
        std::string id;
        bool valid;
    };
    Case const cases[] = {
        {"8-bit byte", "<lo\xffgo@x.example>", false},
        {"UTF-8 letter", "<caf\xc3\xa9@x.example>", false},
        {"delete", "<a\x7f@x.example>", false},
        {"control byte", "<a\x01@x.example>", false},
        {"line break", "<a\r\nBcc: c@x.example>", false},
        {"tab", "<a\tb@x.example>", false},
        {"987 bytes", tooLong, false},
        {"986 bytes", longest, true},
        {"printable", "<a!#$%&'*+/=?^_`{|}~-@x.example>", true},
    };
    for (Case const& test : cases) {
        for (bool const online : {false, true}) {
            TestResources resources;
            resources.serve("http://x.example/a.png", "PNG", "image/png");
            std::optional<Errors> problems;
            MIME message(&resources, withItem(test.id, online), Quillmere::Responsive::OutputFlags::lenient,
                         [&problems](MIME*, Errors const& found) { problems = found; });
            ASSERT_TRUE(problems) << test.label;
            std::string text;
            ASSERT_NO_THROW(text = message.written()) << test.label;
            // A long id is folded onto a line of its own, behind one blank.
            bool const embedded = text.find(" " + test.id + "\r\n") != std::string::npos;
            if (test.valid) {
                EXPECT_TRUE(problems->empty()) << test.label;
                EXPECT_TRUE(embedded) << test.label;
            } else {
                EXPECT_EQ(problems->messages, std::vector<std::string>{"Invalid content-id: " + test.id}) << test.label;
                EXPECT_FALSE(embedded) << test.label;
                EXPECT_EQ(text.find("Content-ID:"), std::string::npos) << test.label;
                // Nothing is loaded for an item that cannot be embedded.
                EXPECT_TRUE(resources.requested.empty()) << test.label;
            }
        }
    }
}
