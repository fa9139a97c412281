#include "dns/exception.h"
#include "dns/gaiexception.h"
#include "dns/hostname.h"
#include "dns/idnexception.h"
#include "dns/ipaddress.h"
#include "dns/libidn.h"
#include "support/isolation.h"
#include "support/scriptedserver.h"
#include "support/privileges.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <unistd.h>

using namespace Quillmere::Dns;
using namespace Testing;

namespace {

TEST(Hostname, AsciiNamesKeepOneString)
{
    ASSERT_TRUE(LibIDN::valid());
    Hostname name("www.Example.org", true);
    EXPECT_STREQ(name.unicode(), "www.Example.org");
    EXPECT_EQ(name.unicode(), name.ascii());
    Hostname copy(name);
    EXPECT_EQ(copy.unicode(), copy.ascii());
    EXPECT_NE(copy.unicode(), name.unicode());
    Hostname assigned("other.example", false);
    assigned = name;
    EXPECT_STREQ(assigned.ascii(), "www.Example.org");
    EXPECT_EQ(assigned.unicode(), assigned.ascii());
}

TEST(Hostname, IdnaBothWays)
{
    struct Case {
        char const* input;
        char const* unicode;
        char const* ascii;
    } cases[] = {
        {"b\xc3\xbc" "cher.example", "b\xc3\xbc" "cher.example", "xn--bcher-kva.example"},
        {"xn--bcher-kva.example", "b\xc3\xbc" "cher.example", "xn--bcher-kva.example"},
        {"www.m\xc3\xbcnchen.de", "www.m\xc3\xbcnchen.de", "www.xn--mnchen-3ya.de"},
    };
    for (auto& c : cases) {
        for (bool strict : {false, true}) {
            Hostname name(c.input, strict);
            EXPECT_STREQ(name.unicode(), c.unicode) << c.input;
            EXPECT_STREQ(name.ascii(), c.ascii) << c.input;
            EXPECT_NE(name.unicode(), name.ascii());
            Hostname copy(name);
            EXPECT_STREQ(copy.ascii(), c.ascii);
            EXPECT_NE(copy.unicode(), copy.ascii());
            Hostname moved(std::move(copy));
            EXPECT_STREQ(moved.unicode(), c.unicode);
            EXPECT_EQ(copy.unicode(), nullptr);
            EXPECT_EQ(copy.ascii(), nullptr);
        }
    }
}

TEST(Hostname, StrictRules)
{
    for (char const* name : {"under_score.example", "with space.example", "_dmarc.example"}) {
        try {
            Hostname strict(name, true);
            ADD_FAILURE() << "accepted " << name;
        } catch (IdnException const& error) {
            EXPECT_STREQ(error.what(), "Non-digit/letter/hyphen in input") << name;
            EXPECT_EQ(static_cast<Exception const&>(error).type(), Error::unknown);
        }
        Hostname lenient(name, false);
        EXPECT_STREQ(lenient.ascii(), name);
    }
    Hostname empty(nullptr, false);
    EXPECT_EQ(empty.unicode(), nullptr);
    EXPECT_EQ(empty.ascii(), nullptr);
    Hostname other("example.org", false);
    EXPECT_FALSE(empty.contains(other));
    EXPECT_FALSE(other.contains(empty));
    Hostname copy(empty);
    EXPECT_EQ(copy.ascii(), nullptr);
    try {
        Hostname none(nullptr, true);
        ADD_FAILURE();
    } catch (IdnException const& error) {
        EXPECT_STREQ(error.what(), "Output would be too large or too small");
    }
}

// The checking form refuses exactly what the constructor throws for, and
// reads the same two forms from what it accepts.
TEST(Hostname, CheckingFormAgreesWithTheConstructor)
{
    ASSERT_TRUE(LibIDN::valid());
    std::string const longLabel(64, 'a');
    std::string const longLabelName = longLabel + ".example";
    char const* const names[] = {
        nullptr, "", ".", "www.Example.org", "example.org.", "b\xc3\xbc" "cher.example", "xn--bcher-kva.example",
        "under_score.example", "with space.example", "_dmarc.example", "xn--", "xn--a.example", "-lead.example",
        "a..b", "\xff\xfe" ".example", longLabelName.c_str(),
    };
    auto const same = [](char const* left, char const* right) {
        return left == right || (left != nullptr && right != nullptr && std::string(left) == right);
    };
    for (char const* name : names) {
        for (bool strict : {false, true}) {
            std::string const label = std::string(name == nullptr ? "(null)" : name) + (strict ? " strict" : " lenient");
            std::optional<Hostname> const checked = Hostname::parse(name, strict);
            try {
                Hostname const constructed(name, strict);
                ASSERT_TRUE(checked.has_value()) << label;
                EXPECT_TRUE(same(checked->unicode(), constructed.unicode())) << label;
                EXPECT_TRUE(same(checked->ascii(), constructed.ascii())) << label;
                EXPECT_EQ(checked->unicode() == checked->ascii(), constructed.unicode() == constructed.ascii()) << label;
            } catch (IdnException const&) {
                EXPECT_FALSE(checked.has_value()) << label;
            }
        }
    }
}

TEST(Hostname, Contains)
{
    struct Case {
        char const* outer;
        char const* inner;
        bool contains;
    } cases[] = {
        {"example.org", "example.org", true},
        {"example.org", "mail.EXAMPLE.org", true},
        {"Example.Org", "a.b.example.org", true},
        {"example.org", "example.org.", true},
        {"example.org", "badexample.org", false},
        {"example.org", "org", false},
        {"example.org", "example.com", false},
        {"mail.example.org", "example.org", false},
        {"b\xc3\xbc" "cher.example", "www.xn--bcher-kva.example", true},
    };
    for (auto& c : cases) {
        EXPECT_EQ(Hostname(c.outer, false).contains(Hostname(c.inner, false)), c.contains) << c.outer << " " << c.inner;
    }
}

struct File {
    explicit File(std::string const& content) : path(temporaryFile(content)) {}
    ~File() { unlink(path.c_str()); }
    std::string path;
};

// Reverse names come from the system's resolver: here a test hosts file and
// a scripted name server that knows no reverse names.
TEST(Hostname, ReverseNames)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    SKIP_UNLESS_ROOT(Glimmerant::Testing::namespaces());
    ScriptedServer server("127.14.20.1", [](Received const& q) { return std::vector<Reply>{{answer(q, {}, 3)}}; });
    File hosts("192.0.2.80 named.test\n2001:db8::80 six.test\n");
    File nsswitch("hosts: files dns\n");
    File resolv("nameserver 127.14.20.1\noptions timeout:1 attempts:1\n");
    auto result = isolated({{hosts.path, "/etc/hosts"}, {nsswitch.path, "/etc/nsswitch.conf"}, {resolv.path, "/etc/resolv.conf"}}, [] {
        std::string out;
        for (char const* address : {"192.0.2.80", "2001:db8::80", "192.0.2.81", "0.0.0.0", "::"}) {
            try {
                Hostname name{IpAddress(address, false)};
                out += std::string(name.unicode()) + (name.unicode() == name.ascii() ? "=" : "!") + ";";
            } catch (Exception const& error) {
                out += std::string(error.what()) + ";";
            }
        }
        return out;
    });
    ASSERT_TRUE(result.ok) << result.output;
    EXPECT_EQ(result.output, "named.test=;six.test=;192.0.2.81=;Invalid IP address;Invalid IP address;");
}

} // namespace
