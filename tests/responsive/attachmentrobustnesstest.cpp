// Hostile attachments and embedded items: lists made from valid ones by
// truncating, flipping bits, splicing and swapping values are read,
// personalised, compiled, prepared (lenient and strict) and added to a
// message. Nothing but std::runtime_error ever leaves them, every
// Content-ID given to the message is angle-bracketed, and no problem text
// shows an address with user information. Mutated addresses lose their
// user information for good.

#include "json/parsed.h"
#include "json/value.h"
#include "karvolin/data.h"
#include "karvolin/variantvalue.h"
#include "responsive/attachments.h"
#include "responsive/embedded.h"
#include "responsive/generator.h"
#include "responsive/outputflags.h"
#include "responsive/userinfo.h"
#include "support.h"

#include "support/mutator.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using Glimmerant::Testing::Mutator;
using Quillmere::JSON::Parsed;
using Quillmere::JSON::Value;
using Quillmere::Responsive::Attachments;
using Quillmere::Responsive::Embedded;
using Quillmere::Responsive::Generator;
using Quillmere::Responsive::Version;
using Quillmere::Responsive::withoutUserInfo;

namespace {

std::vector<std::string> const lists = {
    R"x([{"data":"SGVsbG8gV29ybGQ=","name":"{$name}.txt","type":"text/plain","id":"<a@x.example>"},
        {"url":"http://x.example/{$name}.pdf","name":"r.pdf","id":" <b@x.example> (b)"},
        {"url":"https://user:secret@x.example/f.png","id":"<c@x.example>"}])x",
    R"x([{"data":"SGVs\nbG8=","type":5,"id":5},{"url":"{$empty}","id":"bad"},
        {"url":"http://x.example/none","name":"{if}","id":"<d@x"}, "x", null, 3])x",
    R"x([{"data":"////","type":null,"name":null,"id":null},{"url":"ftp://u@x.example/a","data":7},
        {"url":"{foreach $list as $x}{$x}{/foreach}","name":"{$list[0]}","id":"<e@x.example>"}])x",
};

Mutator::Classes const classes = {
    {"\"data\"", "\"url\"", "\"name\"", "\"type\"", "\"id\""},
    {"\"{$name}\"", "\"{if}\"", "\"\"", "\"<a@b>\"", "\"http://x.example/a\"", "\"https://u:p@x.example/\"",
     "\"QQ==\"", "\"SGVsbG8=\"", "null", "5", "{}", "[]", "\"text/plain\"", "\"\\u0000\""},
};

std::vector<std::string> const tokens = {"{", "}", "[", "]", ",", ":", "\"", "@", "<", ">", "//", "{$", "=", "\\n"};

Karvolin::Data recipient()
{
    Karvolin::Data data;
    data.assign("name", Karvolin::VariantValue("Ann"));
    data.assign("empty", Karvolin::VariantValue(""));
    data.assign("list", Karvolin::VariantValue({Karvolin::VariantValue("a"), Karvolin::VariantValue("b")}));
    return data;
}

// A problem that names an address shows it without user information.
void checkProblem(std::string const& text)
{
    EXPECT_FALSE(text.empty());
    for (std::string const prefix :
         {"Attachment: Unable to retrieve attachment ", "Embedded: Unable to retrieve item "}) {
        if (text.rfind(prefix, 0) != 0) continue;
        std::string const address = text.substr(prefix.size());
        EXPECT_EQ(withoutUserInfo(address), address) << text;
    }
}

// Prepares the generator (only std::runtime_error may leave) and adds it to
// a message.
template <typename Prepare>
void exercise(Prepare&& prepare, ResponsiveTest::TestMIME& mime)
{
    std::shared_ptr<Generator const> generator;
    try {
        generator = prepare();
    } catch (std::runtime_error const& error) {
        checkProblem(error.what());
        return;
    }
    ASSERT_NE(generator, nullptr);
    try {
        generator->prepare(mime);
    } catch (std::runtime_error const& error) {
        checkProblem(error.what());
    }
}

void run(uint32_t seed, size_t count)
{
    Karvolin::Data const data = recipient();
    Mutator mutator(lists, seed, {.tokens = tokens, .classes = classes});
    for (size_t i = 0; i < count; ++i) {
        std::string const text = mutator.next();
        Value list;
        try {
            list = Parsed(text).value();
        } catch (std::runtime_error const&) {
            continue;
        }
        SCOPED_TRACE(text);
        Version const version(i % 2 == 0 ? 28 : 22);
        Attachments const attachments(version, list);
        Embedded const embedded(version, list);
        (void)attachments.compile(true);
        (void)embedded.compile(true);
        Attachments const personalAttachments(attachments, &data);
        Embedded const personalEmbedded(embedded, &data);
        for (unsigned flags : {0u, Quillmere::Responsive::OutputFlags::lenient}) {
            ResponsiveTest::TestResources resources;
            resources.serve("http://x.example/Ann.pdf", "%PDF", "");
            resources.serve("http://x.example/a", "A", "text/plain");
            ResponsiveTest::TestMIME mime;
            for (auto const& attachment : personalAttachments.items)
                exercise([&] { return attachment->prepare(&resources, flags); }, mime);
            for (auto const& item : personalEmbedded.items)
                exercise([&] { return item->prepare(&resources, flags); }, mime);
            for (std::string const& problem : resources.problems) checkProblem(problem);
            for (auto const& part : mime.parts) {
                ASSERT_GE(part.id.size(), 2u);
                EXPECT_EQ(part.id.front(), '<');
                EXPECT_EQ(part.id.back(), '>');
            }
        }
        if (::testing::Test::HasFailure()) return;
    }
}

} // namespace

TEST(AttachmentRobustness, MutatedLists1) { run(1, 3000); }
TEST(AttachmentRobustness, MutatedLists2) { run(2, 3000); }

TEST(AttachmentRobustness, MutatedAddresses)
{
    std::vector<std::string> const addresses = {
        "https://user:secret@x.example:8443/a/b.pdf?q=1#f", "http://a@b@x.example/p@q", "//u:p@x.example/f",
        "u:p@x.example", "http://x.example/a@b", "mailto:someone@x.example",
    };
    Mutator mutator(addresses, 3, {.tokens = {"@", "//", "/", "?", "#", ":", "\\", "%40"}});
    for (int i = 0; i < 20000; ++i) {
        std::string const text = mutator.next();
        std::string const shown = withoutUserInfo(text);
        // Nothing left to take away, and nothing taken without an "@".
        EXPECT_EQ(withoutUserInfo(shown), shown) << text;
        if (text.find('@') == std::string::npos) {
            EXPECT_EQ(shown, text);
        }
        EXPECT_LE(shown.size(), text.size());
        if (::testing::Test::HasFailure()) return;
    }
}
