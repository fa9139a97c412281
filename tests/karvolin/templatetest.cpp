// Templates end to end: text compiled to native code and run against data
// in both syntax versions: output and escaping, conditions, loops,
// assignments, modifier chains, regular expressions, division failures and
// the compile and run-time error texts.

#include "karvolin/templatecases.h"
#include "support/process.h"
#include "support/templatedata.h"
#include "toolbox/sanitizer.h"

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <memory>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#if GLIMMERANT_ASAN
#include <sanitizer/lsan_interface.h>
#endif

#include "karvolin/buffer.h"
#include "karvolin/compileerror.h"
#include "karvolin/data.h"
#include "karvolin/modifier.h"
#include "karvolin/runtimeerror.h"
#include "karvolin/template.h"
#include "toolbox/memory.h"

namespace {

using Karvolin::Buffer;
using Karvolin::Data;
using Karvolin::Template;
using Karvolin::VariantValue;

using Glimmerant::Testing::Case;
using Glimmerant::Testing::cases;
using Glimmerant::Testing::sample;

std::string render(std::string const& text, std::int64_t version, Data const& data)
{
    Template compiled(Buffer(text, version));
    return compiled.process(data, compiled.encoding());
}

class TemplateCases : public testing::TestWithParam<std::int64_t> {};

TEST_P(TemplateCases, RenderAgainstData)
{
    Data const data = sample();
    for (Case const& test : cases) {
        SCOPED_TRACE(test.text);
        try {
            EXPECT_EQ(render(test.text, GetParam(), data), test.expected);
        } catch (std::exception const& exception) {
            ADD_FAILURE() << exception.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, TemplateCases, testing::Values(1, 2));

TEST(Template, RegularExpressionsInVersion2)
{
    Data const data = sample();
    EXPECT_EQ(render("{if $name =~ '^Ad'}m{else}n{/if}{if $name =~ 'z'}m{else}n{/if}{if 'abc' =~ 'B'}m{else}n{/if}",
                     2, data),
              "mnn");
    // Any version other than 1 reads the version 2 language.
    EXPECT_EQ(render("{if $text =~ 'qu.ck'}m{/if}", 0, data), "m");
    EXPECT_EQ(render("{if $text =~ 'qu.ck'}m{/if}", 3, data), "m");
    // Version 1 has no such operator.
    try {
        render("{$text =~ 'x'}", 1, data);
        FAIL() << "compiled";
    } catch (Karvolin::CompileError const& error) {
        EXPECT_STREQ(error.what(), "Compile error at line 1: Unknown token");
        EXPECT_EQ(error.line(), 1);
    }
}

TEST(Template, RunFailuresDiscardTheOutput)
{
    Data data = sample();
    data.callback("boom", []() -> VariantValue { throw std::runtime_error("feed unavailable"); }, false);
    struct Failure {
        char const* text;
        char const* message;
    };
    Failure const failures[] = {
        {"before {7 / 0} after", "RunTimeError: Division by zero"},
        {"{7.0 / 0}", "RunTimeError: Division by zero"},
        {"{1 / -0.0}", "RunTimeError: Division by zero"},
        {"{$count / $zero}", "RunTimeError: Division by zero"},
        {"{$price / $zero}", "RunTimeError: Division by zero"},
        // A remainder by zero and the smallest integer divided by -1 have no
        // result either; the processor would trap on both.
        {"{7 % 0}", "RunTimeError: Division by zero"},
        {"{$count % $zero}", "RunTimeError: Division by zero"},
        {"{-9223372036854775808 / -1}", "RunTimeError: Division by zero"},
        {"{-9223372036854775808 % -1}", "RunTimeError: Division by zero"},
        {"{$min / -1}", "RunTimeError: Division by zero"},
        {"{$min % -1}", "RunTimeError: Division by zero"},
        {"{foreach $list as $v}{$v}{if $v == 'b'}{$v / 0}{/if}{/foreach}", "RunTimeError: Division by zero"},
        {"x{if $name =~ '('}m{/if}", "RunTimeError: Invalid regular expression"},
        // A value whose function throws ends the run; nothing crosses the
        // compiled code.
        {"a{$boom}b", "RunTimeError: feed unavailable"},
        {"{foreach $list as $v}{$boom}{/foreach}", "RunTimeError: feed unavailable"},
    };
    for (Failure const& failure : failures) {
        SCOPED_TRACE(failure.text);
        Template compiled(Buffer(failure.text, 2));
        try {
            std::string const output = compiled.process(data, "raw");
            ADD_FAILURE() << "rendered " << output;
        } catch (Karvolin::RunTimeError const& error) {
            EXPECT_STREQ(error.what(), failure.message);
        }
        // The template stays usable: a failure belongs to one run.
        EXPECT_THROW(compiled.process(data, "raw"), Karvolin::RunTimeError);
    }
}

// Nothing a run makes outlives it, also when the run fails half-way: here
// the subject of a regular-expression match fails after its pattern was
// compiled.
TEST(Template, FailedRunsLeaveNothingBehind)
{
#if !GLIMMERANT_ASAN
    GTEST_SKIP() << "needs the leak checker of a sanitizer build";
#else
    Data const data = sample();
    char const* const texts[] = {
        "{if $name[7 / $zero] =~ 'x'}m{/if}",
        "{if $name[7 / $zero] =~ $text}m{/if}",
        "{if $name[7 % $zero] =~ $text|upper}m{/if}",
        "{if $name =~ $name[1 / $zero]}m{/if}",
        "{if $name =~ '('}m{/if}",
        "{if $name =~ $text}m{/if}{7 / $zero}",
    };
    for (char const* text : texts) {
        SCOPED_TRACE(text);
        Template compiled(Buffer(text, 2));
        for (int run = 0; run < 200; ++run) EXPECT_THROW(compiled.process(data, "raw"), Karvolin::RunTimeError);
    }
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

TEST(Template, CompileErrors)
{
    struct Failure {
        std::int64_t version;
        char const* text;
        char const* message;
        int line;
    };
    Failure const failures[] = {
        {2, "a\nb\n{if}", "Compile error at line 3: Unknown token", 3},
        {1, "a\nb\n{if}", "Compile error at line 3: Unknown token", 3},
        {2, "{if $a}\nx", "Compile error at line 2: Parse failure", 2},
        {2, "x{escape}", "Compile error at line 1: Syntax error", 1},
        {2, "{$a|x:$b}", "Compile error at line 1: Syntax error", 1},
        {2, "{escape}", "Compile error at line 1: Parse failure", 1},
        // A node asked for a form it does not have carries no line.
        {2, "{if 1 + 2}x{/if}", "Compile error: Default internal toBoolean implementation called", -1},
    };
    for (Failure const& failure : failures) {
        SCOPED_TRACE(failure.text);
        try {
            Template compiled(Buffer(failure.text, failure.version));
            ADD_FAILURE() << "compiled";
        } catch (Karvolin::CompileError const& error) {
            EXPECT_STREQ(error.what(), failure.message);
            EXPECT_EQ(error.line(), failure.line);
        }
    }
    // A modifier chain has no integer form; that failure is no CompileError.
    try {
        Template compiled(Buffer("{$x = $a|upper % 2}", 2));
        FAIL() << "compiled";
    } catch (Karvolin::CompileError const&) {
        FAIL() << "a compile error";
    } catch (std::runtime_error const& error) {
        EXPECT_STREQ(error.what(), "Non-default integer implementation called");
    }
}

TEST(Template, EncodingAndPersonalization)
{
    struct Expectation {
        char const* text;
        char const* encoding;
        bool personalized;
    };
    Expectation const expectations[] = {
        {"", "raw", false},
        {"Hello", "raw", false},
        {"Hello {$name}", "raw", true},
        {"{'x'|upper}", "raw", false},
        {"{$x = 1}", "raw", false},
        {"{escape}x", "html", false},
        {"{mode=json}{$a}", "json", true},
        {"{mode=HTML}x", "HTML", false},
    };
    for (Expectation const& expectation : expectations) {
        SCOPED_TRACE(expectation.text);
        Template compiled(Buffer(expectation.text, 2));
        EXPECT_EQ(compiled.encoding(), expectation.encoding);
        EXPECT_EQ(compiled.personalized(), expectation.personalized);
    }
    Template empty(Buffer("", 2));
    EXPECT_EQ(empty.process(sample(), "raw"), "");
}

TEST(Template, EscapingIsChosenPerRendering)
{
    Data const data = sample();
    Template compiled(Buffer("{escape}<b>{$name}</b>", 2));
    EXPECT_EQ(compiled.process(data, "html"), "<b>Ada &lt;&amp;&gt;</b>");
    EXPECT_EQ(compiled.process(data, "raw"), "<b>Ada <&></b>");
    EXPECT_EQ(compiled.process(data, "xml"), "<b>Ada <&></b>");
    EXPECT_EQ(compiled.process(data, "url"), "<b>Ada+%3C%26%3E</b>");
}

TEST(Template, RunsKeepNoState)
{
    Template compiled(Buffer("{$name}/{$name = 'Bob'}{$name}/{$seen}{$seen = 'yes'}", 2));
    Data const data = sample();
    EXPECT_EQ(compiled.process(data, "raw"), "Ada <&>/Bob/");
    EXPECT_EQ(compiled.process(data, "raw"), "Ada <&>/Bob/");
    Data other;
    other.assign("name", VariantValue("Eve"));
    EXPECT_EQ(compiled.process(other, "raw"), "Eve/Bob/");
}

TEST(Template, BothOperandsOfAndAndOrAreEvaluated)
{
    int calls = 0;
    Data data;
    data.callback("counted", [&calls]() -> VariantValue { ++calls; return VariantValue(true); }, false);
    Template compiled(Buffer("{if false and $counted}a{/if}{if true or $counted}b{/if}", 2));
    EXPECT_EQ(compiled.process(data, "raw"), "b");
    EXPECT_EQ(calls, 2);
}

// Writes the kind and text of each parameter it gets.
class Probe : public Karvolin::Modifier {
public:
    VariantValue modify(Karvolin::Value const& input, std::vector<VariantValue> const& parameters) override
    {
        std::string seen = input.toString();
        for (VariantValue const& parameter : parameters) {
            seen += parameter.arithmeticFloat() ? " d:" : " ";
            seen += parameter.toString();
        }
        return VariantValue(seen);
    }
};

TEST(Template, ModifierParametersAreTheSameInEveryRun)
{
    Probe probe;
    Data data = sample();
    data.modifier("probe", &probe);
    Template const compiled(Buffer("{$count|probe:-3:'a b':true:false:2.25|probe}|{$count|probe}", 2));
    for (int run = 0; run < 2; ++run) EXPECT_EQ(compiled.process(data, "raw"), "7 -3 a b true false d:2.25|7");
}

TEST(Template, LongOutput)
{
    // Far more literal text than the output reserves at first, with values
    // among it.
    std::string const filler(100000, 'x');
    Template const compiled(Buffer(filler + "{$count}" + filler + "{$name}", 2));
    Data const data = sample();
    for (int run = 0; run < 2; ++run) EXPECT_EQ(compiled.process(data, "raw"), filler + "7" + filler + "Ada <&>");
}

TEST(Template, LongTemplates)
{
    // Many statements and deep expressions: the register allocator must keep
    // up, and every value must arrive where it belongs.
    std::string text;
    std::string expected;
    for (int i = 0; i < 400; ++i) {
        text += "{$count + " + std::to_string(i) + "},{if $count > " + std::to_string(i) + "}y{/if}";
        expected += std::to_string(7 + i) + "," + (i < 7 ? "y" : "");
    }
    std::string sum = "0";
    for (int i = 1; i <= 300; ++i) sum = "(" + sum + " + " + std::to_string(i) + " * 1.0)";
    text += "{" + sum + "}";
    expected += "45150";
    EXPECT_EQ(render(text, 2, sample()), expected);
}

TEST(Template, ThreadsShareOneTemplate)
{
    Template const compiled(Buffer("{foreach $list as $k => $v}{$k}{$v|upper}{/foreach}{$n * 2}", 2));
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&compiled, &wrong, t] {
            Data data;
            data.assign("list", VariantValue(VariantValue::Vector{"a", "b"}));
            data.assign("n", VariantValue(static_cast<long>(t)));
            std::string const expected = "0A1B" + std::to_string(2 * t);
            for (int i = 0; i < 200; ++i) {
                if (compiled.process(data, "raw") != expected) ++wrong[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(Template, ThreadsCompile)
{
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&wrong, t] {
            Data data;
            data.assign("n", VariantValue(static_cast<long>(t)));
            for (int i = 0; i < 25; ++i) {
                std::string const text = "{$n + " + std::to_string(i) + "}";
                Template const compiled(Buffer(text, 2));
                if (compiled.process(data, "raw") != std::to_string(t + i)) ++wrong[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

class LibrarySource : public Karvolin::Source {
public:
    LibrarySource() : Source(2) {}
    char const* name() const override { return "/nonexistent/template.so"; }
    bool library() const override { return true; }
    char const* data() const override { return ""; }
    size_t size() const override { return 0; }
};

// The other forms of a template: a library that cannot be loaded fails the
// constructor; a text gives its C text (ccodetest.cpp and librarytest.cpp
// hold the rest).
TEST(Template, LibraryAndCText)
{
    LibrarySource const library;
    EXPECT_THROW(Template{library}, std::runtime_error);
    Template compiled(Buffer("x", 2));
    EXPECT_EQ(compiled.compile().rfind("#include <karvolin/callbacks.h>\n", 0), 0U);
}

TEST(Buffer, KeepsEveryByte)
{
    Buffer const buffer(std::string("a\0b", 3), 1);
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), std::string("a\0b", 3));
    EXPECT_STREQ(buffer.name(), "");
    EXPECT_FALSE(buffer.library());
    EXPECT_EQ(buffer.version(), 1);
    Buffer const empty(nullptr, 0, 2);
    EXPECT_EQ(empty.size(), 0U);
    // A NUL byte in literal text is written out like any other.
    EXPECT_EQ(render(std::string("a\0b{$count}", 11), 2, sample()), std::string("a\0b7", 4));
}

// The bytes of the anonymous mappings that may hold code (writable and
// executable): where the code generator's runtime puts native code.
int64_t codeMappings()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int64_t bytes = 0;
    while (std::getline(maps, line)) {
        unsigned long long start = 0, end = 0;
        char permissions[5] = {};
        char path[256] = {};
        unsigned long long offset = 0, inode = 0;
        char device[16] = {};
        int const fields = std::sscanf(line.c_str(), "%llx-%llx %4s %llx %15s %llu %255s", &start, &end, permissions,
                                       &offset, device, &inode, path);
        if (fields >= 6 && fields < 7 && std::string(permissions).substr(0, 3) == "rwx") {
            bytes += static_cast<int64_t>(end - start);
        }
    }
    return bytes;
}

// The native code of a template lies in memory that the code generator's
// runtime maps beside the heap: it counts while it is mapped, to the
// request that compiled it while the template lives, and to the process
// for what the runtime keeps mapped beyond its functions, once it has gone.
// Run in a process of its own (below), whose runtime has mapped nothing yet.
TEST(Template, DISABLED_NativeCodeOfAFreshProcess)
{
    namespace Memory = Quillmere::Toolbox::Memory;
    std::string text;
    for (int i = 0; i < 30000; ++i) text += "{$a}";
    Memory::flush();
    int64_t const mapped = codeMappings();
    int64_t const total = Memory::total();
    {
        Memory::Account account;
        Memory::Scope const scope(account);
        Template const compiled(Buffer(text, 2));
    }
    Memory::flush();
    // A megabyte of code needs a new mapping, which the runtime keeps.
    int64_t const grown = codeMappings() - mapped;
    ASSERT_GT(grown, int64_t(1) << 20);
    // What is left of the count is that mapping (and a few blocks).
    EXPECT_GE(Memory::total() - total, grown);
    EXPECT_LE(Memory::total() - total, grown + (int64_t(64) << 10));
}

TEST(Template, ItsNativeCodeCountsWhileItIsMapped)
{
    // In this process other templates may have left room in the runtime's
    // mappings, where the code would go without a new one.
    Testing::RunOptions options;
    options.environment = {"GTEST_TOTAL_SHARDS=1", "GTEST_SHARD_INDEX=0"};
    options.limit = 600;
    Testing::Run const run = Testing::runProgram({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                                  "--gtest_filter=Template.DISABLED_NativeCodeOfAFreshProcess"},
                                                 options);
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

} // namespace
