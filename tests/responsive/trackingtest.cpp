// The tracking pixel: written as the last child of the body with its four
// attributes in order, from a "pixel" of any type, and the "force" member by
// the JSON truth rule.

#include "html/element.h"
#include "html/text.h"
#include "json/value.h"
#include "responsive/tracking.h"
#include "support.h"

#include <gtest/gtest.h>

#include <string>

using Quillmere::Responsive::Tracking;
using ResponsiveTest::json;

TEST(Tracking, PixelAtTheEndOfTheBody)
{
    struct Case {
        char const* settings;
        std::string written;
    };
    std::string const before = "<p>content</p>";
    Case const cases[] = {
        {R"({"pixel":"https://t.example/p.gif?u=1&m=2"})",
         before + R"(<img src="https://t.example/p.gif?u=1&amp;m=2" width="1" height="1" alt="">)"},
        {R"({"pixel":5})", before + R"(<img src="5" width="1" height="1" alt="">)"},
        // An empty address would load the message's own location.
        {R"({"pixel":""})", before},
        {R"({"pixel":null})", before},
        {R"({"force":true})", before},
        {"null", before},
        {R"("https://t.example/p.gif")", before},
    };
    for (Case const& test : cases) {
        Tracking const tracking(json(test.settings));
        std::string const written = ResponsiveTest::markup([&](Quillmere::Html::Dom::Element& body) {
            body.append("p", "content");
            tracking.store(body);
        });
        EXPECT_EQ(written, test.written) << test.settings;
    }
}

TEST(Tracking, ForceByTheTruthRule)
{
    struct Case {
        char const* settings;
        bool force;
    };
    Case const cases[] = {
        {R"({"force":true})", true},   {R"({"force":false})", false}, {R"({"force":"no"})", true},
        {R"({"force":""})", true},     {R"({"force":2})", true},      {R"({"force":0.9})", false},
        {R"({"force":-1.5})", true},   {R"({"force":null})", false},  {R"({"force":{}})", false},
        {R"({"force":[1]})", false},   {R"({"pixel":"x"})", false},   {"null", false},
        {R"("force")", false},
    };
    for (Case const& test : cases) EXPECT_EQ(Tracking(json(test.settings)).force(), test.force) << test.settings;
}
