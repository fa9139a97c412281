#include "html/entity.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using Quillmere::Html::Dom::Entity;
namespace Dom = Quillmere::Html::Dom;

namespace {

// Runs python3 on `script` with `input` in the file named by sys.argv[1] and
// answers what it printed; "" and a failure when it could not run.
std::string python(std::string const& script, std::string const& input)
{
    std::string path = (std::filesystem::temp_directory_path() / "glimmerant-entities-XXXXXX").string();
    int file = mkstemp(path.data());
    if (file < 0) {
        ADD_FAILURE() << "mkstemp failed";
        return "";
    }
    close(file);
    std::ofstream(path, std::ios::binary) << input;
    std::string command = "python3 -c '" + script + "' " + path;
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe != nullptr) {
        char buffer[4096];
        for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
        int status = pclose(pipe);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ADD_FAILURE() << "python3 failed: " << output;
    } else {
        ADD_FAILURE() << "python3 could not be started";
    }
    std::filesystem::remove(path);
    return output;
}

} // namespace

TEST(HtmlEntity, Decode)
{
    struct Case {
        std::string text;
        std::string decoded;
    };
    Case const cases[] = {
        {"a&amp;b", "a&b"},
        {"&lt;p&gt;x&lt;/p&gt;", "<p>x</p>"},
        {"a&nbsp;b", "a\xc2\xa0" "b"},              // U+00A0
        {"&copy; 2024", "\xc2\xa9 2024"},            // U+00A9
        {"&euro;&hellip;&rsquo;", "\xe2\x82\xac\xe2\x80\xa6\xe2\x80\x99"},
        {"&lang;x&rang;", "\xe2\x9f\xa8x\xe2\x9f\xa9"},  // U+27E8 and U+27E9
        {"&apos;&quot;", "'\""},
        // Names are matched exactly: capitals and digits are part of them.
        {"&Eacute;&eacute;", "\xc3\x89\xc3\xa9"},  // U+00C9, U+00E9
        {"&frac12;&sup2;&there4;", "\xc2\xbd\xc2\xb2\xe2\x88\xb4"},  // U+00BD, U+00B2, U+2234
        {"&THORN;&dArr;", "\xc3\x9e\xe2\x87\x93"},  // U+00DE, U+21D3
        // Unknown names stay exactly as written.
        {"&foo;&EACUTE;&Amp;&frac13;", "&foo;&EACUTE;&Amp;&frac13;"},
        // Numeric references, decimal and hexadecimal (either x).
        {"&#233;&#xe9;&#XE9;&#x00E9;", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"},
        {"&#65;&#x1F600;", "A\xf0\x9f\x98\x80"},
        {"&#1114111;", "\xf4\x8f\xbf\xbf"},  // U+10FFFF, the last code point
        // No character: nothing, surrogates, beyond Unicode.
        {"&#0;|&#xD800;|&#57343;|&#x110000;|&#99999999999999999999;",
         "\xef\xbf\xbd|\xef\xbf\xbd|\xef\xbf\xbd|\xef\xbf\xbd|\xef\xbf\xbd"},
        // 0x80 to 0x9F as windows-1252, where it has a character there.
        {"&#128;&#x96;&#146;", "\xe2\x82\xac\xe2\x80\x93\xe2\x80\x99"},  // U+20AC, U+2013, U+2019
        {"&#x81;", "\xc2\x81"},  // no windows-1252 character: itself
        // Not references: no digits, no ";", a blank, a letter among digits.
        {"&#;&#x;&#65 &#x41&#12a;&# 65;", "&#;&#x;&#65 &#x41&#12a;&# 65;"},
        {"&#38;amp;", "&amp;"},  // one pass: the result is not read again
        {"&amp;amp;", "&amp;"},  // one pass: the result is not read again
        {"&ampx &amp", "&ampx &amp"},
        {"& amp; &;", "& amp; &;"},
        {"&&amp;;", "&&;"},
        {"copy", "copy"},
        {"", ""},
    };
    for (auto const& c : cases) EXPECT_EQ(Entity::decode(c.text), c.decoded) << c.text;
}

TEST(HtmlEntity, TableHoldsTheHtml4NamesWithTheStandardsCharacters)
{
    // Our table, one "name value-in-hex" line per entry, checked by Python's
    // own tables: the HTML 4.01 names plus "apos", each with the character
    // the HTML standard's named references give it, in byte order.
    std::string listing;
    size_t count = 0;
    for (; Dom::map[count][0] != nullptr; ++count) {
        listing += Dom::map[count][0];
        listing += ' ';
        for (char const* c = Dom::map[count][1]; *c != '\0'; ++c) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(*c));
            listing += hex;
        }
        listing += '\n';
    }
    EXPECT_EQ(count, 253u);
    EXPECT_EQ(Dom::map[253][1], nullptr);

    std::string const script =
        "import sys, html.entities as h\n"
        "rows = [l.split(\" \") for l in open(sys.argv[1]).read().splitlines()]\n"
        "names = [r[0] for r in rows]\n"
        "wrong = [r[0] for r in rows if bytes.fromhex(r[1]).decode() != h.html5.get(r[0] + \";\")]\n"
        "print(\"order\" if names != sorted(names, key=str.encode) else \"\")\n"
        "print(\"names\" if set(names) != set(h.name2codepoint) | {\"apos\"} else \"\")\n"
        "print(\" \".join(wrong))\n";
    EXPECT_EQ(python(script, listing), "\n\n\n");
}

TEST(HtmlEntity, EveryNameOfTheTableDecodes)
{
    for (size_t i = 0; Dom::map[i][0] != nullptr; ++i) {
        std::string name = Dom::map[i][0];
        EXPECT_EQ(Entity::decode("&" + name + ";"), std::string(Dom::map[i][1])) << name;
        EXPECT_STREQ(Entity::lookup(name.data(), name.size()), Dom::map[i][1]) << name;
    }
    EXPECT_EQ(Entity::lookup("am", 2), nullptr);
    EXPECT_EQ(Entity::lookup("ampx", 4), nullptr);
}
