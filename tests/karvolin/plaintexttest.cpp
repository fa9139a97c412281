// Texts without template code: no "{" means one piece of literal text in
// either syntax version, which is never escaped, so the text renders as
// itself whatever the data and the escaping, without being compiled. Runs
// of such a text still count against the run's and the request's budgets
// as the compiled text's runs do.

#include <cstdint>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "karvolin/buffer.h"
#include "karvolin/cache.h"
#include "karvolin/data.h"
#include "karvolin/template.h"
#include "karvolin/variantvalue.h"
#include "toolbox/budget.h"

namespace {

using Karvolin::Buffer;
using Karvolin::Data;
using Karvolin::Template;
using Karvolin::VariantValue;
using Quillmere::Toolbox::Budget;

std::string failure(Template const& compiled, Data const& data)
{
    try {
        compiled.process(data, compiled.encoding());
    } catch (std::exception const& error) {
        return error.what();
    }
    return "rendered";
}

TEST(PlainText, RendersAsItselfWithoutCompiling)
{
    std::string const texts[] = {
        "",
        "Hello",
        "a } b }}",
        // What each escaper would change, were it applied.
        "<b class=\"x\">Tom & 'Jerry'</b> &amp;",
        "say \"hi\"\\n\t/ \x01 \x7f",
        "https://example.org/?q=a b&x=%41+1#top",
        "line one\nline two\r\nline three\n",
        // Variables, modifiers and keywords mean nothing outside a tag.
        "$name|upper ldelim} escape} mode=html} /if} literal}",
        "caf\xc3\xa9 \xe2\x82\xac \xff\xfe\x80",
        std::string("nul\0byte\0", 9),
        std::string(100000, 'z') + "\n",
    };
    char const* const escapings[] = {"raw", "html", "json", "url", "base64", "null", "xml", ""};
    Data data;
    data.assign("name", VariantValue("<Ann>"));
    Data const none;
    // The budget sits at its limit: any compile would end the request.
    Budget budget(Budget::Limits{.operations = 1});
    Budget::Scope scope(&budget);
    Budget::charge(Quillmere::Toolbox::Limit::operations, 1);
    Karvolin::Cache cache;
    for (std::int64_t version : {0, 1, 2, 3}) {
        for (std::string const& text : texts) {
            SCOPED_TRACE(std::to_string(version) + " " + text.substr(0, 60));
            Template const plain(Buffer(text, version));
            EXPECT_EQ(plain.encoding(), "raw");
            EXPECT_FALSE(plain.personalized());
            for (char const* escaping : escapings) {
                EXPECT_EQ(plain.process(data, escaping), text) << escaping;
                EXPECT_EQ(plain.process(none, escaping), text) << escaping;
            }
            EXPECT_EQ(cache.get(text, version)->process(data, "html"), text);
        }
    }
    EXPECT_FALSE(budget.exceeded()) << budget.problem();
    // The cache neither compiled nor kept any of them.
    Karvolin::Cache::Statistics const figures = cache.statistics();
    EXPECT_EQ(figures.misses + figures.hits + figures.entries, 0u);
}

TEST(PlainText, CompiledAsSoonAsThereIsABrace)
{
    // A "{" anywhere makes a tag, a mode marker or an escaped brace: such a
    // text is compiled (and charged), whatever it renders as.
    struct Case {
        char const* text;
        char const* rendered;
        char const* encoding;
    };
    Case const cases[] = {
        {"{escape}<b>", "<b>", "html"},
        {"{mode=url}a b", "a b", "url"},
        {"a{ldelim}b", "a{b", "raw"},
        {"x{literal}<{y}>{/literal}", "x<{y}>", "raw"},
    };
    Data const none;
    for (Case const& test : cases) {
        SCOPED_TRACE(test.text);
        Budget budget(Budget::Limits{.operations = 1});
        Budget::Scope scope(&budget);
        Budget::charge(Quillmere::Toolbox::Limit::operations, 1);
        EXPECT_THROW(Template(Buffer(test.text, 2)), Budget::Exceeded);
        Budget::Scope unbounded(nullptr);
        Template const compiled(Buffer(test.text, 2));
        EXPECT_EQ(compiled.process(none, compiled.encoding()), test.rendered);
        EXPECT_EQ(compiled.encoding(), test.encoding);
    }
}

TEST(PlainText, RunsCountAsCompiledRunsDo)
{
    Data const none;
    // Every run writes the text and counts it against the request.
    {
        Template const plain(Buffer(std::string(600, 'p'), 2));
        Budget budget(Budget::Limits{.bytes = 1000});
        Budget::Scope scope(&budget);
        EXPECT_EQ(plain.process(none, "raw").size(), 600u);
        EXPECT_EQ(failure(plain, none), "RunTimeError: Request budget: more than 1000 bytes of template text");
    }
    {
        Template const plain(Buffer("one step", 1));
        Budget budget(Budget::Limits{.steps = 3});
        Budget::Scope scope(&budget);
        for (int run = 0; run < 3; ++run) EXPECT_EQ(plain.process(none, "raw"), "one step");
        EXPECT_EQ(failure(plain, none), "RunTimeError: Request budget: more than 3 template steps");
    }
    // The empty text writes nothing, and so counts nothing.
    {
        Template const empty(Buffer("", 2));
        Budget budget(Budget::Limits{.steps = 1, .bytes = 1});
        Budget::Scope scope(&budget);
        for (int run = 0; run < 3; ++run) EXPECT_EQ(empty.process(none, "raw"), "");
        EXPECT_FALSE(budget.exceeded());
    }
}

TEST(PlainText, CSourceIsTheCompiledTemplates)
{
    // The C text of a plain template is that of the parsed text: a program
    // that writes the text once.
    Template const plain(Buffer(std::string("a\"b\0c", 5), 2));
    std::string const code = plain.compile();
    EXPECT_NE(code.find("callbacks->write(userdata,\"a\\\"b\\000c\",5);"), std::string::npos) << code;
    EXPECT_EQ(code.find("callbacks->write", code.find("callbacks->write") + 1), std::string::npos) << code;
    EXPECT_NE(code.find("personalized = 0"), std::string::npos) << code;
    EXPECT_NE(code.find("const char *mode = \"raw\";"), std::string::npos) << code;
}

} // namespace
