// The personalisable texts of a document: the source read from JSON, the
// syntax chosen by the document version, what a failing template gives in
// lenient and in strict use, and compiling: once per text and syntax in the
// process, never for a text without template code.

#include "json/value.h"
#include "karvolin/cache.h"
#include "karvolin/data.h"
#include "karvolin/variantvalue.h"
#include "responsive/template.h"
#include "support.h"
#include "toolbox/budget.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using Quillmere::JSON::Value;
using Quillmere::Responsive::Template;
using Quillmere::Responsive::Version;
using ResponsiveTest::json;

namespace {

Karvolin::Data recipient()
{
    Karvolin::Data data;
    data.assign("name", Karvolin::VariantValue("Ann"));
    data.assign("zero", Karvolin::VariantValue(0L));
    return data;
}

std::string failure(Template const& text, Karvolin::Data const* data)
{
    try {
        text.process(data, false);
    } catch (std::runtime_error const& error) {
        return error.what();
    }
    return "no error";
}

} // namespace

TEST(DocumentTemplate, SourceFromJson)
{
    struct Case {
        char const* value;
        char const* source;
    };
    Case const cases[] = {
        {"\"Hi {$name}\"", "Hi {$name}"}, {"5", ""}, {"null", ""}, {"{\"a\":\"b\"}", ""}, {"[\"x\"]", ""}, {"true", ""},
    };
    for (Case const& test : cases) {
        Template const text(Version(28), json(test.value));
        EXPECT_EQ(text.source(), test.source) << test.value;
    }
    // A string with a NUL byte keeps every byte.
    Template const binary(Version(28), Value("a\0b", 3));
    EXPECT_EQ(binary.source(), std::string("a\0b", 3));
}

TEST(DocumentTemplate, Rendering)
{
    Karvolin::Data const data = recipient();
    struct Case {
        uint64_t version;
        char const* source;
        char const* rendered;
        bool personalized; // the text can depend on the recipient
    };
    Case const cases[] = {
        {28, "Hi {$name}", "Hi Ann", true},
        {0, "Hi {$name}", "Hi Ann", true},
        {23, "{if $name =~ 'n'}match{/if}", "match", true},
        // Syntax 1, below version 23, has no "=~": the text stays as it is,
        // and a text that does not compile counts as personal.
        {22, "{if $name =~ 'n'}match{/if}", "{if $name =~ 'n'}match{/if}", true},
        {28, "", "", false},
        {28, "plain {'text'}", "plain text", false},
        {28, "{$missing}", "", true},
    };
    for (Case const& test : cases) {
        SCOPED_TRACE(std::to_string(test.version) + " " + test.source);
        Template const text(Version(test.version), std::string(test.source));
        EXPECT_EQ(text.process(&data, true), test.rendered);
        // Without data the source is the text, compiled or not.
        EXPECT_EQ(text.process(nullptr, false), test.source);
        EXPECT_EQ(text.personalized(), test.personalized);
        // A copy renders the same.
        Template const copy = text;
        EXPECT_EQ(copy.process(&data, true), test.rendered);
    }
}

TEST(DocumentTemplate, EmptyTextsOfEveryOrigin)
{
    // Every way to an empty text renders empty, compiles and is not
    // personal, in strict and lenient use, with and without data, in any
    // syntax, and so do its copies; a copy of a text over it renders that
    // text.
    Karvolin::Data const data = recipient();
    char const* const values[] = {"\"\"", "null", "5", "-0.5", "true", "{}", "{\"a\":\"{$name}\"}", "[]", "[\"{$name}\"]"};
    for (uint64_t version : {0, 22, 23, 28}) {
        std::vector<Template> texts = {Template(Version(version), std::string())};
        for (char const* value : values) texts.emplace_back(Version(version), json(value));
        for (Template const& text : texts) {
            for (Template const& each : {text, Template(text)}) {
                EXPECT_EQ(each.source(), "");
                EXPECT_EQ(each.process(&data, false), "");
                EXPECT_EQ(each.process(&data, true), "");
                EXPECT_EQ(each.process(nullptr, false), "");
                EXPECT_TRUE(each.compile(false));
                EXPECT_FALSE(each.personalized());
            }
        }
        Template text = texts.back();
        text = Template(Version(version), std::string("Hi {$name}"));
        EXPECT_EQ(text.process(&data, false), "Hi Ann");
        text = texts.front();
        EXPECT_EQ(text.process(&data, false), "");
    }
}

TEST(DocumentTemplate, Failures)
{
    Karvolin::Data const data = recipient();

    Template const broken(Version(28), std::string("a {if}"));
    EXPECT_FALSE(broken.compile(true));
    EXPECT_EQ(broken.process(&data, true), "a {if}");
    EXPECT_EQ(failure(broken, &data), "Personalization: Compile error at line 1: Unknown token");
    EXPECT_THROW(broken.compile(false), std::runtime_error);
    // Without data nothing is compiled, so nothing fails.
    EXPECT_EQ(broken.process(nullptr, false), "a {if}");
    EXPECT_TRUE(broken.personalized());

    Template const dividing(Version(28), std::string("{1 / $zero}"));
    EXPECT_TRUE(dividing.compile(false));
    EXPECT_EQ(dividing.process(&data, true), "{1 / $zero}");
    EXPECT_EQ(failure(dividing, &data), "Personalization: RunTimeError: Division by zero");
}

namespace {

// A text no other test of this process has compiled.
std::string freshText()
{
    static int serial = 0;
    return "Hi {$name}, kept once " + std::to_string(++serial);
}

} // namespace

TEST(DocumentTemplate, CompiledOncePerProcess)
{
    using Quillmere::Toolbox::Budget;
    Karvolin::Data const data = recipient();
    Karvolin::Cache& cache = Karvolin::Cache::instance();
    std::string const source = freshText();

    // The first document that holds the text compiles it.
    uint64_t const misses = cache.statistics().misses;
    Template const first(Version(28), source);
    EXPECT_TRUE(first.compile(false));
    EXPECT_EQ(cache.statistics().misses, misses + 1);

    // Another document with the same text, in a request whose budget has no
    // room for any compile: the compiled template is there already, and
    // costs nothing.
    Budget budget(Budget::Limits{.operations = 1});
    Budget::Scope scope(&budget);
    Budget::charge(Quillmere::Toolbox::Limit::operations, 1);
    Template const again(Version(28), source);
    EXPECT_TRUE(again.compile(false));
    EXPECT_EQ(again.process(&data, false), "Hi Ann, kept once " + source.substr(source.rfind(' ') + 1));
    EXPECT_TRUE(again.personalized());
    EXPECT_FALSE(budget.exceeded()) << budget.problem();
    EXPECT_EQ(cache.statistics().misses, misses + 1);

    // The same text read with the other syntax is compiled for itself.
    Template const older(Version(22), source);
    EXPECT_FALSE(older.compile(true));
    EXPECT_EQ(budget.problem(), "Request budget: more than 1 template operations compiled");
}

TEST(DocumentTemplate, PlainTextIsNeverCompiled)
{
    using Quillmere::Toolbox::Budget;
    Karvolin::Data const data = recipient();
    Karvolin::Cache& cache = Karvolin::Cache::instance();
    Karvolin::Cache::Statistics const before = cache.statistics();
    Budget budget(Budget::Limits{.operations = 1});
    Budget::Scope scope(&budget);
    Budget::charge(Quillmere::Toolbox::Limit::operations, 1);
    for (uint64_t version : {22, 28}) {
        for (char const* text : {"Read more", "<b>Tom & \"Jerry\"</b> $name }", "line\nline"}) {
            SCOPED_TRACE(text);
            Template const plain{Version(version), std::string(text)};
            EXPECT_TRUE(plain.compile(false));
            EXPECT_EQ(plain.process(&data, false), text);
            EXPECT_FALSE(plain.personalized());
        }
    }
    EXPECT_FALSE(budget.exceeded()) << budget.problem();
    Karvolin::Cache::Statistics const after = cache.statistics();
    EXPECT_EQ(after.misses, before.misses);
    EXPECT_EQ(after.hits, before.hits);
}
