// The work of a request's HTML parses is bounded before any parser runs,
// end to end: the real daemon against the local broker. Markup on which a
// parser would work for minutes while it builds few nodes (an element of
// hundreds of thousands of attributes, nested formatting elements of many
// equal attributes, html start tags that each merge into the root, end tags
// that match nothing under a deep stack) is answered with the budget's
// text at once, through each parser the daemon runs (html blocks of
// version 28 and 20, a raw-HTML document), and the request sent right
// behind it is answered right after it (or before it).

#include "servicefixture.h"
#include "support/repeated.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using AppTest::isMessage;
using AppTest::htmlBlock;
using AppTest::rawHtml;
using AppTest::ServiceTest;
using TestSupport::repeated;

namespace {

// " a0 a1 ..." or with `value` after each name.
std::string attributes(size_t count, std::string const& value = "")
{
    std::string text;
    for (size_t i = 0; i < count; ++i) text += " a" + std::to_string(i) + value;
    return text;
}

} // namespace

TEST_F(ServiceTest, HtmlThatTakesTooLongToParseIsRefusedBeforeItIsParsed)
{
    std::string formatting;
    for (size_t i = 0; i < 490; ++i) formatting += "<b" + attributes(505, "=1") + " z=" + std::to_string(i) + ">";
    std::string roots;
    for (size_t i = 0; i < 60000; ++i) roots += "<html a" + std::to_string(i) + ">";
    std::string const many = "<i" + attributes(240000) + "></i>";
    std::string const ends = repeated("<span>", 999) + repeated("</x>", 3900000);
    struct Case {
        char const* id;
        std::string body;
    };
    std::vector<Case> const cases = {
        {"attributes", htmlBlock(many)},
        {"formatting", htmlBlock(formatting)},
        {"roots", htmlBlock(roots)},
        {"end-tags", htmlBlock(ends)},
        {"attributes-20", htmlBlock("<i" + attributes(60000) + "></i>", 20)},
        {"end-tags-20", htmlBlock(ends, 20)},
        {"attributes-raw", rawHtml("<i" + attributes(60000) + "></i>")},
    };
    auto const daemon = start(100, {"--request-timeout", "60"});
    for (Case const& test : cases) {
        std::string const next = std::string(test.id) + "-next";
        send(test.body, test.id);
        send(htmlBlock("<p>Offers <b>this week</b> only.</p>"), next);
        ASSERT_TRUE(answered({test.id, next}, 120)) << test.id << "\n" << daemon->errors();
        // The one behind it was not held up by its parse: answered right
        // after it, or before it (a small request may pass a larger one on
        // its way to the main loop).
        std::string seen;
        EXPECT_TRUE(lastTwoAre(test.id, next, seen)) << test.id << ": " << seen;
        auto const refused = replies(test.id);
        ASSERT_EQ(refused.size(), 1u) << test.id;
        EXPECT_EQ(refused[0].code, 500) << test.id;
        EXPECT_EQ(refused[0].body, "Request budget: HTML takes more than 1000000000 steps to parse") << test.id;
        EXPECT_TRUE(isMessage(replies(next).at(0))) << test.id;
    }
    EXPECT_EQ(waiting(), 0u);
}
