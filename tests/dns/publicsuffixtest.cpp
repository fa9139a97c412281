/*
 * Checks how host names are split into a public suffix and the organization's domain, which is the
 * suffix plus one more label. The first test parses a small rule list written out here, so each
 * kind of rule can be tried in isolation; the second asks the shared instance built from the
 * compiled list. In both, a null pointer stands for "no match". The last test covers the class on
 * top, which takes host names with a leading wildcard, offers Unicode and ASCII forms and throws
 * where the lower level returns null.
 */
#include "dns/organization.h"
#include "dns/publicsuffixes.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

using namespace Quillmere::Dns;

namespace {

// A small list with the kinds of rules the real one has.
char const list[] = "// a comment\n"
                    "com\n"
                    "uk\n"
                    "co.uk\n"
                    "\n"
                    "*.ck\n"
                    "!www.ck\n"
                    "jp\n"
                    "*.kawasaki.jp\n"
                    "!city.kawasaki.jp\n"
                    "at\n"
                    "*.futurecms.at\n"
                    "*.ex.futurecms.at\n"
                    "co.uk\n"
                    "b\xc3\xbc" "cher.example   with a comment after white space\n"
                    "a.*.weird\n";

// Makes null comparable and printable, since a std::string must not be built from a null pointer.
std::string show(char const* text) { return text == nullptr ? "(null)" : text; }

TEST(PublicSuffixes, SuffixesAndOrganizations)
{
    // The length leaves out the terminating NUL of the array.
    PublicSuffixes suffixes(list, sizeof list - 1);
    // A null field means that no result is expected. Where several rules fit, the longest decides:
    // "a.b.ex.futurecms.at" fits "at", "*.futurecms.at" and "*.ex.futurecms.at", and the last
    // makes the suffix "b.ex.futurecms.at".
    struct Case {
        char const* name;
        char const* suffix;
        char const* organization;
    } cases[] = {
        {"com", "com", nullptr},
        {"example.com", "com", "example.com"},
        {"www.example.com", "com", "example.com"},
        {"WWW.Example.COM", "com", "Example.COM"}, // the name's own letters
        {"co.uk", "co.uk", nullptr},
        {"a.co.uk", "co.uk", "a.co.uk"},
        {"b.a.co.uk", "co.uk", "a.co.uk"},
        {"x.uk", "uk", "x.uk"},
        // wildcards: exactly one label in front of the rule's text
        {"ck", nullptr, nullptr},
        {"x.ck", "x.ck", nullptr},
        {"a.x.ck", "x.ck", "a.x.ck"},
        {"b.a.x.ck", "x.ck", "a.x.ck"},
        {"ck.x.ck", "x.ck", "ck.x.ck"},
        {"a.b.ex.futurecms.at", "b.ex.futurecms.at", "a.b.ex.futurecms.at"},
        {"a.b.futurecms.at", "b.futurecms.at", "a.b.futurecms.at"},
        // exceptions: the rule without its first label
        {"www.ck", "ck", "www.ck"},
        {"a.www.ck", "ck", "www.ck"},
        {"city.kawasaki.jp", "kawasaki.jp", "city.kawasaki.jp"},
        {"www.city.kawasaki.jp", "kawasaki.jp", "city.kawasaki.jp"},
        {"foo.kawasaki.jp", "foo.kawasaki.jp", nullptr},
        {"a.foo.kawasaki.jp", "foo.kawasaki.jp", "a.foo.kawasaki.jp"},
        // no rule, no implicit one
        {"localhost", nullptr, nullptr},
        {"intranet.corp", nullptr, nullptr},
        // empty labels
        {"example.com.", nullptr, nullptr},
        {"a..example.com", nullptr, nullptr},
        {".com", "com", nullptr},
        {"", nullptr, nullptr},
        // asterisk labels of names are ordinary labels
        {"*.com", "com", "*.com"},
        {"*.example.com", "com", "example.com"},
        {"www.b\xc3\xbc" "cher.example", "b\xc3\xbc" "cher.example", "www.b\xc3\xbc" "cher.example"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(show(suffixes.suffix(c.name)), show(c.suffix)) << c.name;
        EXPECT_EQ(show(suffixes.organization(c.name)), show(c.organization)) << c.name;
    }
    EXPECT_EQ(suffixes.match(nullptr), nullptr);
    EXPECT_EQ(suffixes.match("a.weird"), nullptr); // a wildcard in the middle is no rule
    PublicSuffixes::Suffix const* exception = suffixes.match("www.ck");
    ASSERT_NE(exception, nullptr);
    EXPECT_TRUE(exception->exception());
    PublicSuffixes::Suffix const* wildcard = suffixes.match("a.x.ck");
    ASSERT_NE(wildcard, nullptr);
    EXPECT_TRUE(wildcard->wildcard());
}

// The list compiled into the program: long-standing ICANN entries only, no
// counts (they change with the list's version).
TEST(PublicSuffixes, TheCompiledList)
{
    PublicSuffixes const& suffixes = PublicSuffixes::instance();
    // Repeated calls must give the same object, not a fresh parse of the list.
    EXPECT_EQ(&suffixes, &PublicSuffixes::instance());
    // Under the wildcard for ck, "a.b.example.ck" has the suffix "example.ck" and so the
    // organization "b.example.ck".
    struct Case {
        char const* name;
        char const* organization;
    } cases[] = {
        {"www.example.com", "example.com"},
        {"mail.example.co.uk", "example.co.uk"},
        {"a.b.example.ck", "b.example.ck"},
        {"www.ck", "www.ck"},
        {"city.kawasaki.jp", "city.kawasaki.jp"},
        {"x.y.kawasaki.jp", "x.y.kawasaki.jp"},
    };
    for (auto& c : cases) EXPECT_EQ(show(suffixes.organization(c.name)), show(c.organization)) << c.name;
    EXPECT_EQ(suffixes.organization("co.uk"), nullptr);
    // An unknown top-level domain gets no implicit rule, so there is no organization.
    EXPECT_EQ(suffixes.organization("intranet.corp-not-a-tld"), nullptr);
}

TEST(Organization, HostNamesAndErrors)
{
    Organization organization("www.b\xc3\xbc" "cher.de");
    EXPECT_STREQ(organization.unicode(), "b\xc3\xbc" "cher.de");
    EXPECT_STREQ(organization.ascii(), "xn--bcher-kva.de");
    // The leading "*." vanishes because the organization begins further right. In "*.com" the
    // asterisk is itself the label in front of the suffix, so it stays.
    EXPECT_STREQ(Organization("*.example.com").ascii(), "example.com");
    EXPECT_STREQ(Organization("*.com").ascii(), "*.com");

    struct Case {
        char const* name;
        char const* error;
    } cases[] = {
        {nullptr, "null domain"}, {"com", "No organization found"}, {"co.uk", "No organization found"},
        {"localhost", "No organization found"}, {"*", "No organization found"}, {"intranet.corp-not-a-tld", "No organization found"},
    };
    for (auto& c : cases) {
        try {
            Organization none(c.name);
            // Reached only if the constructor returned, which is a failure for each of these
            // names.
            ADD_FAILURE() << show(c.name);
        } catch (std::runtime_error const& error) {
            // The name goes through show() because the first case is null.
            EXPECT_STREQ(error.what(), c.error) << show(c.name);
        }
    }
}

} // namespace
