// The C text written for templates: the program's frame, the escaping of
// literal texts, constants, loops, and the forms that keep the compiled
// library as exact and as safe as the native code (numbers that read back
// the same, a value whose text and length are both needed looked up once).
// Whether the text compiles and renders is shown by librarytest.cpp.

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "karvolin/buffer.h"
#include "karvolin/ccode.h"
#include "karvolin/compileerror.h"
#include "karvolin/template.h"

namespace {

using Karvolin::Buffer;
using Karvolin::Internal::CCode;
using Karvolin::Internal::QuotedString;

std::string const head = "#include <karvolin/callbacks.h>\n"
                         "void show_template(struct karvolin_callbacks *callbacks, void *userdata) {\n";

// The text between the opening line of show_template and its closing
// brace.
std::string body(std::string const& text, std::int64_t version = 2)
{
    std::string const program = CCode(Buffer(text, version)).text();
    size_t const start = program.find(head);
    size_t const end = program.find("}\nint personalized = ");
    if (start != 0 || end == std::string::npos) return "malformed: " + program;
    return program.substr(head.size(), end - head.size());
}

TEST(CCode, WholeProgramOfALiteralText)
{
    EXPECT_EQ(CCode(Buffer("Hello", 2)).text(), head +
                                                    "callbacks->write(userdata,\"Hello\",5);\n"
                                                    "}\n"
                                                    "int personalized = 0;\n"
                                                    "const char *mode = \"raw\";\n");
    std::string const program = CCode(Buffer("{mode=json}{$x}", 2)).text();
    EXPECT_NE(program.find("}\nint personalized = 1;\nconst char *mode = \"json\";\n"), std::string::npos) << program;
    // An empty template has an empty function.
    EXPECT_EQ(body(""), "");
}

TEST(CCode, QuotedString)
{
    struct Case {
        std::string text;
        std::string quoted;
    };
    Case const cases[] = {
        {"plain text", "plain text"},
        {"\a\b\t\n\v\f\r", "\\a\\b\\t\\n\\v\\f\\r"},
        {"\"'\\", "\\\"\\'\\\\"},
        // A NUL byte takes all three octal digits, so that a digit after it
        // is not read as part of the escape.
        {std::string("a\0" "1", 3), "a\\0001"},
        // No trigraph can form (??/ would be a backslash).
        {"?\?/ ?? ?", "?\\?/ ?\\? ?"},
        // Other bytes stand for themselves.
        {"\x01\x7f\xc3\xa9\xff", "\x01\x7f\xc3\xa9\xff"},
    };
    for (Case const& test : cases) {
        SCOPED_TRACE(test.quoted);
        EXPECT_EQ(QuotedString(test.text), test.quoted);
    }
}

TEST(CCode, Statements)
{
    struct Case {
        char const* text;
        char const* body;
    };
    Case const cases[] = {
        // The length is that of the unescaped text.
        {"a\"b\\c\n", "callbacks->write(userdata,\"a\\\"b\\\\c\\n\",6);\n"},
        {"{$x = ''}", "callbacks->assign_string(userdata,\"x\",1,NULL,0);\n"},
        {"{$x = 'ab'}", "callbacks->assign_string(userdata,\"x\",1,\"ab\",2);\n"},
        {"{$name|upper|raw}",
         "callbacks->output(userdata,callbacks->modify_variable(userdata,callbacks->modify_variable(userdata,"
         "callbacks->variable(userdata,\"name\",4),callbacks->modifier(userdata,\"upper\",5),NULL),"
         "callbacks->modifier(userdata,\"raw\",3),NULL),0);\n"},
        {"{$a|truncate:5:'..'}",
         "callbacks->output(userdata,callbacks->modify_variable(userdata,callbacks->variable(userdata,\"a\",1),"
         "callbacks->modifier(userdata,\"truncate\",8),callbacks->params_append_string(userdata,"
         "callbacks->params_append_integer(userdata,callbacks->create_params(userdata,2),5L),\"..\",2)),1);\n"},
        {"{if $a}y{else}n{/if}",
         "if (callbacks->to_boolean(userdata,callbacks->variable(userdata,\"a\",1))){\n"
         "callbacks->write(userdata,\"y\",1);\n"
         "}else{\n"
         "callbacks->write(userdata,\"n\",1);\n"
         "}\n"},
        {"{foreach $list as $k => $v}x{/foreach}",
         "{\n"
         "void *iterator = callbacks->create_iterator(userdata,callbacks->variable(userdata,\"list\",4));\n"
         "while (callbacks->valid_iterator(userdata,iterator)) {\n"
         "callbacks->assign(userdata,\"k\",1,callbacks->iterator_key(userdata,iterator));\n"
         "callbacks->assign(userdata,\"v\",1,callbacks->iterator_value(userdata,iterator));\n"
         "callbacks->write(userdata,\"x\",1);\n"
         "callbacks->iterator_next(userdata,iterator);\n"
         "}\n"
         "}\n"},
        {"{foreach $list as $v}x{foreachelse}e{/foreach}",
         "{\n"
         "void *iterator = callbacks->create_iterator(userdata,callbacks->variable(userdata,\"list\",4));\n"
         "if (!callbacks->valid_iterator(userdata,iterator)) {\n"
         "callbacks->write(userdata,\"e\",1);\n"
         "} else {\n"
         "while (callbacks->valid_iterator(userdata,iterator)) {\n"
         "callbacks->assign(userdata,\"v\",1,callbacks->iterator_value(userdata,iterator));\n"
         "callbacks->write(userdata,\"x\",1);\n"
         "callbacks->iterator_next(userdata,iterator);\n"
         "}\n"
         "}\n"
         "}\n"},
    };
    for (Case const& test : cases) {
        SCOPED_TRACE(test.text);
        EXPECT_EQ(body(test.text), test.body);
    }
}

TEST(CCode, Numbers)
{
    struct Case {
        char const* text;
        char const* body;
    };
    // Doubles with 17 significant digits (Python's '%.17g' gives the same
    // texts), always with a point or an exponent; integers 64 bits wide,
    // negative ones in parentheses.
    Case const cases[] = {
        {"{$x = 0.1}", "callbacks->assign_double(userdata,\"x\",1,0.10000000000000001);\n"},
        {"{$x = 1.0e-20}", "callbacks->assign_double(userdata,\"x\",1,9.9999999999999995e-21);\n"},
        {"{$x = 1.0000000000000002}", "callbacks->assign_double(userdata,\"x\",1,1.0000000000000002);\n"},
        {"{$x = 1.0}", "callbacks->assign_double(userdata,\"x\",1,1.0);\n"},
        {"{$x = -2.5}", "callbacks->assign_double(userdata,\"x\",1,(-2.5));\n"},
        {"{$x = 7}", "callbacks->assign_integer(userdata,\"x\",1,7L);\n"},
        {"{$x = 3 - -5}", "callbacks->assign_integer(userdata,\"x\",1,karvolin_integer_minus(3L,(-5L)));\n"},
        {"{$x = -9223372036854775808}", "callbacks->assign_integer(userdata,\"x\",1,(-9223372036854775807L-1L));\n"},
        {"{$x = 7 / 2}", "callbacks->assign_integer(userdata,\"x\",1,karvolin_integer_divide(callbacks,userdata,7L,2L));\n"},
    };
    for (Case const& test : cases) {
        SCOPED_TRACE(test.text);
        EXPECT_EQ(body(test.text), test.body);
    }
}

// The text and the length of a member both come from one lookup, held in
// a local: two lookups could give two values (a member is a new value each
// time, and a value may compute its text anew), and a length that belongs to
// another text would read past the one written.
TEST(CCode, TextAndLengthOfOneValue)
{
    EXPECT_EQ(body("{if $a.b == 'x'}y{/if}"),
              "{\n"
              "const void *value1 = callbacks->member(userdata,callbacks->variable(userdata,\"a\",1),\"b\",1);\n"
              "if ((callbacks->strcmp(userdata,callbacks->to_string(userdata,value1), "
              "callbacks->size(userdata,value1),\"x\",1) == 0)){\n"
              "callbacks->write(userdata,\"y\",1);\n"
              "}\n"
              "}\n");
    // A loop's own block holds the locals of its source; the body's
    // statements have blocks of their own.
    EXPECT_EQ(body("{foreach $a[$b|upper] as $v}{$x = $v|lower}{/foreach}", 2),
              "{\n"
              "void *iterator = callbacks->create_iterator(userdata,callbacks->member_at_value(userdata,"
              "callbacks->variable(userdata,\"a\",1),callbacks->modify_variable(userdata,"
              "callbacks->variable(userdata,\"b\",1),callbacks->modifier(userdata,\"upper\",5),NULL)));\n"
              "while (callbacks->valid_iterator(userdata,iterator)) {\n"
              "callbacks->assign(userdata,\"v\",1,callbacks->iterator_value(userdata,iterator));\n"
              "callbacks->assign(userdata,\"x\",1,callbacks->modify_variable(userdata,"
              "callbacks->variable(userdata,\"v\",1),callbacks->modifier(userdata,\"lower\",5),NULL));\n"
              "callbacks->iterator_next(userdata,iterator);\n"
              "}\n"
              "}\n");
}

TEST(CCode, RegularExpressionIsAMatchTest)
{
    EXPECT_EQ(body("{if 'abc' =~ 'b'}m{/if}"),
              "if ((callbacks->regex(userdata,\"abc\",3,\"b\",1) != 0)){\n"
              "callbacks->write(userdata,\"m\",1);\n"
              "}\n");
}

TEST(CCode, TemplateGivesTheTextOfItsTree)
{
    char const* const text = "{escape}{foreach $list as $v}{$v|upper} {$v == 'b'}{/foreach}";
    Karvolin::Template compiled(Buffer(text, 2));
    EXPECT_EQ(compiled.compile(), CCode(Buffer(text, 2)).text());
    try {
        CCode code(Buffer("a\n{if $a}\nx", 2));
        FAIL() << "wrote " << code.text();
    } catch (Karvolin::CompileError const& error) {
        EXPECT_STREQ(error.what(), "Compile error at line 3: Parse failure");
    }
}

} // namespace
