/*
 * Checks the Unicode and ASCII forms a host name is read into, which names are refused, when one
 * name contains another, and how an IP address becomes a name. An ASCII name keeps both forms in
 * one string, so many checks compare pointers as well as text. Two tests guard against drift
 * between separate ways of reading a name: the constructor against the checking form, and the
 * constructor against libidn called directly. The reverse lookups run isolated, with system files
 * made by the test.
 */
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
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>

using namespace Quillmere::Dns;
using namespace Testing;

namespace {

// EXPECT_EQ and EXPECT_NE on two char pointers compare addresses, EXPECT_STREQ the text. A copy
// must have a string of its own and still use it for both forms; pointing one form into the source
// would leave it dangling once the source is gone.
TEST(Hostname, AsciiNamesKeepOneString)
{
    ASSERT_TRUE(LibIDN::valid());
    Hostname name("www.Example.org", true);
    EXPECT_STREQ(name.unicode(), "www.Example.org");
    EXPECT_EQ(name.unicode(), name.ascii());
    Hostname copy(name);
    EXPECT_EQ(copy.unicode(), copy.ascii());
    EXPECT_NE(copy.unicode(), name.unicode());
    // Assigns over an object that already holds a name, so the old string has to give way and the
    // sharing has to be set up anew.
    Hostname assigned("other.example", false);
    assigned = name;
    EXPECT_STREQ(assigned.ascii(), "www.Example.org");
    EXPECT_EQ(assigned.unicode(), assigned.ascii());
}

TEST(Hostname, IdnaBothWays)
{
    // The literals are split after \xbc because the next letter, c, is a hex digit and would be
    // read as part of the escape. In the Munich name an n follows, so no split is needed.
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
            // A moved-from name holds null in both forms, so its destructor has nothing left to
            // free that the new owner uses.
            EXPECT_EQ(copy.unicode(), nullptr);
            EXPECT_EQ(copy.ascii(), nullptr);
        }
    }
}

TEST(Hostname, StrictRules)
{
    // Strict reading applies the host name rules, which allow letters, digits and hyphens only.
    // Lenient reading takes the same names unchanged, as names like _dmarc need.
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
    // Read leniently, null gives a name with two null forms. It can be copied, and contains() is
    // false in both directions instead of reading through null.
    Hostname empty(nullptr, false);
    EXPECT_EQ(empty.unicode(), nullptr);
    EXPECT_EQ(empty.ascii(), nullptr);
    Hostname other("example.org", false);
    EXPECT_FALSE(empty.contains(other));
    EXPECT_FALSE(other.contains(empty));
    Hostname copy(empty);
    EXPECT_EQ(copy.ascii(), nullptr);
    try {
        // Read strictly, null is refused with the text of libidn's code 5, the one for a bad
        // length.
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
    // One character more than the 63 a DNS label may have.
    std::string const longLabel(64, 'a');
    std::string const longLabelName = longLabel + ".example";
    char const* const names[] = {
        nullptr, "", ".", "www.Example.org", "example.org.", "b\xc3\xbc" "cher.example", "xn--bcher-kva.example",
        "under_score.example", "with space.example", "_dmarc.example", "xn--", "xn--a.example", "-lead.example",
        "a..b", "\xff\xfe" ".example", longLabelName.c_str(),
    };
    // Compares text but also accepts null on both sides, which happens for the lenient null name.
    auto const same = [](char const* left, char const* right) {
        return left == right || (left != nullptr && right != nullptr && std::string(left) == right);
    };
    for (char const* name : names) {
        for (bool strict : {false, true}) {
            std::string const label = std::string(name == nullptr ? "(null)" : name) + (strict ? " strict" : " lenient");
            std::optional<Hostname> const checked = Hostname::parse(name, strict);
            // The constructor decides what is expected: if it throws, the checking form must be
            // empty, otherwise it must hold the same texts.
            try {
                Hostname const constructed(name, strict);
                ASSERT_TRUE(checked.has_value()) << label;
                EXPECT_TRUE(same(checked->unicode(), constructed.unicode())) << label;
                EXPECT_TRUE(same(checked->ascii(), constructed.ascii())) << label;
                // Compares whether the two forms share a string, not the addresses, which differ
                // between two objects.
                EXPECT_EQ(checked->unicode() == checked->ascii(), constructed.unicode() == constructed.ascii()) << label;
            } catch (IdnException const&) {
                EXPECT_FALSE(checked.has_value()) << label;
            }
        }
    }
}

// The two forms and the result of reading a name through libidn's two
// conversions alone, as every name was read before plain ASCII names were
// taken as they are: the reference the shortcut must agree with.
struct Reference {
    // The libidn code, where 0 is success. The texts count only in that case; oneString tells
    // whether both forms should be the same pointer.
    int result = 0;
    std::string unicode, ascii;
    bool oneString = false;
};

Reference throughLibIdn(char const* name, bool strict)
{
    Reference out;
    int const flags = LibIDN::IDNA_ALLOW_UNASSIGNED | (strict ? LibIDN::IDNA_USE_STD3_ASCII_RULES : 0);
    char* unicode = nullptr;
    out.result = LibIDN::idna_to_unicode_8z8z(name, &unicode, flags);
    if (out.result != 0) return out;
    out.unicode = unicode;
    std::free(unicode);
    // Any UTF-8 character outside ASCII has the top bit set in all its bytes, so one such byte is
    // enough to tell.
    bool const ascii = std::all_of(out.unicode.begin(), out.unicode.end(), [](char c) { return (c & 0x80) == 0; });
    char* converted = nullptr;
    // A lenient ASCII name is not converted back, so the length check of that conversion does not
    // apply: the label of 64 letters passes here but fails when strict.
    if (ascii && !strict) {
        out.ascii = out.unicode;
        out.oneString = true;
        return out;
    }
    out.result = LibIDN::idna_to_ascii_8z(name, &converted, flags);
    // For an ASCII name the conversion only decides whether it is accepted; the text stays that of
    // the first step. A name like xn--bcher-kva.example has become non-ASCII by then and takes the
    // converted text.
    if (out.result == 0) out.ascii = ascii ? out.unicode : std::string(converted);
    out.oneString = ascii;
    std::free(converted);
    return out;
}

TEST(Hostname, PlainNamesReadAsThroughLibIdn)
{
    ASSERT_TRUE(LibIDN::valid());
    // 63 is the longest label allowed and 64 the first that is too long; both are tried alone and
    // between other labels.
    std::string const label63(63, 'a'), label64(64, 'b');
    std::string const at63 = "x." + label63 + ".example", at64 = "x." + label64 + ".example";
    std::string const digits63 = std::string(62, '7') + "z";
    std::string longName;
    // Six labels of 63 with their dots make 384 characters, well over the 255 of a whole DNS name
    // although each label is valid. Without the last dot it is 383.
    for (int i = 0; i < 6; ++i) longName += label63 + ".";
    std::string const longNoDot = longName.substr(0, longName.size() - 1);
    char const* const names[] = {
        "", ".", "..", "a", "a.", "a..", ".a", "a..b", "www.Example.org", "example.org.", "EXAMPLE.ORG",
        "mail-1.example", "-lead.example", "trail-.example", "a.-b", "a.b-", "-", "a-b-c.d-e",
        "0.1.2.3", "123.example", "xn--bcher-kva.example", "XN--BCHER-KVA.example", "www.Xn--bcher-kva.example",
        "xn--", "xn--a.example", "xn-a.example", "axn--b.example", "under_score.example", "_dmarc.example",
        "with space.example", "a/b", "a@b", "a:b", "[1.2.3.4]", "a\\.b", "tab\t.example", "a~b",
        "b\xc3\xbc" "cher.example", "\xff\xfe" ".example", "ok.\xc3\xa9", "\x7f.example",
        at63.c_str(), at64.c_str(), digits63.c_str(), longName.c_str(), longNoDot.c_str(), label63.c_str(),
        label64.c_str(),
    };
    for (char const* name : names) {
        for (bool strict : {false, true}) {
            SCOPED_TRACE(std::string(name) + (strict ? " strict" : " lenient"));
            Reference const expected = throughLibIdn(name, strict);
            try {
                Hostname const host(name, strict);
                // Reached only if the constructor accepted the name, so libidn must have accepted
                // it too; the handler below checks the opposite case and the exact error text.
                ASSERT_EQ(expected.result, 0);
                EXPECT_EQ(host.unicode(), expected.unicode);
                EXPECT_EQ(host.ascii(), expected.ascii);
                EXPECT_EQ(host.unicode() == host.ascii(), expected.oneString);
            } catch (IdnException const& error) {
                ASSERT_NE(expected.result, 0);
                EXPECT_STREQ(error.what(), LibIDN::idna_strerror(expected.result));
            }
        }
    }
}

TEST(Hostname, Contains)
{
    // Containment goes by whole labels: badexample.org ends in example.org but is not inside it. A
    // name contains itself, case and a final dot make no difference, and a UTF-8 name matches its
    // xn-- spelling.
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

// The objects must live until the isolated run is over, since the destructor removes the file that
// is mounted there.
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
    // Makes the lookup try the hosts file first and then the scripted server, whatever order the
    // machine itself uses.
    File nsswitch("hosts: files dns\n");
    File resolv("nameserver 127.14.20.1\noptions timeout:1 attempts:1\n");
    auto result = isolated({{hosts.path, "/etc/hosts"}, {nsswitch.path, "/etc/nsswitch.conf"}, {resolv.path, "/etc/resolv.conf"}}, [] {
        std::string out;
        for (char const* address : {"192.0.2.80", "2001:db8::80", "192.0.2.81", "0.0.0.0", "::"}) {
            try {
                Hostname name{IpAddress(address, false)};
                // Writes "=" when both forms share one string and "!" when they do not.
                out += std::string(name.unicode()) + (name.unicode() == name.ascii() ? "=" : "!") + ";";
            } catch (Exception const& error) {
                out += std::string(error.what()) + ";";
            }
        }
        return out;
    });
    ASSERT_TRUE(result.ok) << result.output;
    // The third address is in no hosts line and the server answers NXDOMAIN, so its own text
    // serves as the name. The two all-zero addresses are refused with an exception.
    EXPECT_EQ(result.output, "named.test=;six.test=;192.0.2.81=;Invalid IP address;Invalid IP address;");
}

} // namespace
