// Addresses: local parts taken literally, domains and domain literals, host
// names in both forms, the two written forms and which capabilities can
// carry them, equality ignoring case. Expected IDNA forms are Python's
// "bücher.example".encode("idna").

#include "helpers.h"

#include "mime/address.h"
#include "mime/domainpart.h"
#include "mime/localpart.h"

#include "dns/exception.h"
#include "dns/hostname.h"

#include <gtest/gtest.h>

#include <string>

using namespace Quillmere::Mime;
using MimeTest::errorOf;
using MimeTest::Range;
using MimeTest::written;

namespace {

// Pins down, mostly through tables, how an address is read from a pointer and a size, compared and
// written back. The two part readers are tested first, alone: bytes left over after a part are no
// error for them, and consumed() tells where the part ended. Address joins both around an @ and,
// when its last argument is true, also refuses leftovers. Failures surface as exceptions from the
// constructors, matched by message through errorOf, or by type where the DNS classes throw their
// own.
TEST(LocalPart, AtomsQuotedStringsAndDots)
{
    // The value has quotes, backslashes and comments removed, while consumed counts raw bytes of
    // the input. In the second row the blank after doe is taken too, so 16 is the offset of the @;
    // after a quoted string the count stops at the closing quote. Bytes count, not letters: the
    // two-byte \xC3\xB6 makes the four letters of the sixth row 5. An encoded word is plain ASCII,
    // so eightbit stays false.
    struct {
        std::string text;
        std::string value;
        size_t consumed;
        bool eightbit;
    } const cases[] = {
        {"john.doe@x", "john.doe", 8, false},
        // Comments and white space around the atoms vanish; dots stay.
        {" john (c) . doe @x", "john.doe", 16, false},
        {"\"john doe\"@x", "john doe", 10, false},
        {"\"a\\\"b\"@x", "a\"b", 6, false},
        {"a.\"b c\".d@x", "a.b c.d", 9, false},
        {"j\xC3\xB6rg@x", "j\xC3\xB6rg", 5, true},
        {"\"j\xC3\xB6rg\"@x", "j\xC3\xB6rg", 7, true},
        // Encoded words are not allowed in an address: taken as written.
        {"=?utf-8?q?j=C3=B6rg?=@x", "=?utf-8?q?j=C3=B6rg?=", 21, false},
        // White space after a quoted string is not taken.
        {"\"a\" @x", "a", 3, false},
        {"a.", "a.", 2, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        Range range(c.text);
        LocalPart local(range.data(), range.size);
        EXPECT_EQ(local.value(), c.value);
        EXPECT_EQ(local.consumed(), c.consumed);
        EXPECT_EQ(local.eightbit(), c.eightbit);
    }
}

TEST(LocalPart, Errors)
{
    // Blank input, or a quoted string with nothing in it, is "empty"; an @ as the very first byte
    // is "invalid". A dot before the @ is refused, although the same "a." at the end of the input
    // reads without error in the test above.
    struct {
        std::string text;
        std::string error;
    } const cases[] = {
        {"", "empty local part"},
        {" @x", "empty local part"},
        {"\"\"@x", "empty local part"},
        {"@x", "invalid local part"},
        {"a.@x", "invalid local part"},
        {"<a@x>", "invalid local part"},
        // A quoted pair can carry a line break, which would end the header
        // line when the address is written back.
        {"\"a\\\nb\"@x", "invalid local part"},
        {"\"a\\\x01\"@x", "invalid local part"},
        {"\"unfinished@x", "unfinished quoted string"},
        {"a(unfinished@x", "unfinished comment"},
    };
    for (auto const& c : cases) {
        Range range(c.text);
        EXPECT_EQ(errorOf([&] { LocalPart(range.data(), range.size); }), c.error) << c.text;
    }
}

TEST(DomainPart, NamesAndLiterals)
{
    // White space and comments on both sides belong to the count but not to the value: in the
    // second row 5 bytes before the name, 11 for the name and 5 after it make 21, leaving the x.
    // Blanks just inside the brackets of a literal are dropped from the value as well, yet
    // counted.
    struct {
        std::string text;
        std::string value;
        size_t consumed;
    } const cases[] = {
        {"example.org", "example.org", 11},
        {" (c) example.org (c) x", "example.org", 21},
        {"example.org.", "example.org.", 12},
        // Dots must touch the atoms.
        {"a..b", "a.", 2},
        {"a . b", "a", 2},
        {"b\xC3\xBC" "cher.example>", "b\xC3\xBC" "cher.example", 15},
        {"[127.0.0.1]", "[127.0.0.1]", 11},
        {"[ 127.0.0.1 ] >", "[127.0.0.1]", 14},
        {"[IPv6:2001:db8::1]", "[IPv6:2001:db8::1]", 18},
        {"[ipv6:::1]", "[ipv6:::1]", 10},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        Range range(c.text);
        DomainPart domain(range.data(), range.size);
        EXPECT_EQ(domain.value(), c.value);
        EXPECT_EQ(domain.consumed(), c.consumed);
    }
}

TEST(DomainPart, Errors)
{
    struct {
        std::string text;
        std::string error;
    } const cases[] = {
        {"", "empty domain part"},
        {" (c) ", "empty domain part"},
        {"@example.org", "invalid domain name"},
        {".example.org", "invalid domain name"},
        {"[127.0.0.1", "unfinished domain literal"},
        {"[127.0.0.1\\]", "invalid character in email address"},
        {"[127.0.0\t.1]", "invalid character in email address"},
        {"[127.0.\xC3\xA9]", "invalid character in email address"},
        {"[[127.0.0.1]", "invalid character in email address"},
        {"[::1]", "not an ipv4 address"},
        {"[IPv6:1.2.3.4]", "not an ipv6 address, but ipv6: prefix used"},
    };
    for (auto const& c : cases) {
        Range range(c.text);
        EXPECT_EQ(errorOf([&] { DomainPart(range.data(), range.size); }), c.error) << c.text;
    }
    // No numeric address at all: the address class's own error.
    EXPECT_THROW(DomainPart("[example]", 9), Quillmere::Dns::Exception);
}

TEST(Address, FormsUnderBothCapabilitySets)
{
    std::string const ace = "xn--bcher-kva.example";
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the c
    // of "cher" would become part of \xBC.
    std::string const unicode = "b\xC3\xBC" "cher.example";
    struct {
        std::string text;
        std::string utf8;
        std::string ascii;
        bool international;
        bool sevenbit; // encodable() under standard()
    } const cases[] = {
        {"ann@example.org", "ann@example.org", "", false, true},
        {"\"ann\"@example.org", "ann@example.org", "", false, true},
        {"\"ann smith\"@example.org", "\"ann smith\"@example.org", "", false, true},
        {"\"a\\\\b\"@example.org", "\"a\\\\b\"@example.org", "", false, true},
        {"ann @ example.org", "ann@example.org", "", false, true},
        {"ann@" + unicode, "ann@" + unicode, "ann@" + ace, true, true},
        // An ACE domain is shown in Unicode to 8-bit readers.
        {"ann@" + ace, "ann@" + unicode, "ann@" + ace, true, true},
        {"j\xC3\xB6rg@" + unicode, "j\xC3\xB6rg@" + unicode, "", true, false},
        {"j\xC3\xB6rg@example.org", "j\xC3\xB6rg@example.org", "", true, false},
        {"=?utf-8?q?j=C3=B6rg?=@example.org", "=?utf-8?q?j=C3=B6rg?=@example.org", "", false, true},
        {"x@[IPv6:2001:db8::1]", "x@[IPv6:2001:db8::1]", "", false, true},
        {"x@[127.0.0.1]", "x@[127.0.0.1]", "", false, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        Range range(c.text);
        Address address(range.data(), range.size, true);
        EXPECT_EQ(address.utf8(), c.utf8);
        EXPECT_EQ(address.ascii(), c.ascii);
        EXPECT_EQ(address.international(), c.international);
        EXPECT_EQ(address.encodable(Capabilities::standard()), c.sevenbit);
        EXPECT_TRUE(address.encodable(Capabilities::utf8()));
        EXPECT_EQ(address.consumed(), range.size);
        EXPECT_EQ(written(address, Capabilities::utf8()), c.utf8);
        if (c.sevenbit) {
            // Without a separate ascii form, the utf8 form is what must appear in 7-bit output.
            EXPECT_EQ(written(address, Capabilities::standard()), c.ascii.empty() ? c.utf8 : c.ascii);
            // Never folded, whatever the line position.
            EXPECT_EQ(MimeTest::folded(address, Capabilities::standard(), std::string(70, 'x')),
                      std::string(70, 'x') + (c.ascii.empty() ? c.utf8 : c.ascii));
        } else {
            // Only domains have an ASCII substitute, so an 8-bit local part fails even before
            // example.org. Writing throws here, which is why encodable() has to be asked first.
            EXPECT_EQ(errorOf([&] { written(address, Capabilities::standard()); }),
                      "8-bit local part cannot be written as 7-bit text");
        }
    }
}

TEST(Address, Errors)
{
    // In the third row the local part takes "ann " and then meets an e where the @ must stand. The
    // unread rest is quoted in the trailing bytes message, and the domain reader's own error comes
    // through unchanged for "ann@".
    struct {
        std::string text;
        std::string error;
    } const cases[] = {
        {"annexample.org", "missing @"},
        {"ann", "missing @"},
        {"ann example.org", "missing @"},
        {"ann@example.org x", "trailing bytes after email address: x"},
        {"ann@example.org>", "trailing bytes after email address: >"},
        {"ann@", "empty domain part"},
    };
    for (auto const& c : cases) {
        Range range(c.text);
        EXPECT_EQ(errorOf([&] { Address(range.data(), range.size, true); }), c.error) << c.text;
    }
    // The same text fails in the table above when read strictly. Here the domain takes the blank
    // after it, 15 + 1 = 16 bytes, and the x is left to the caller.
    Address lenient("ann@example.org x", 17, false);
    EXPECT_EQ(lenient.consumed(), 16u);
    // A host name must keep to the rules for host names.
    EXPECT_THROW(Address("ann@exa_mple.org", 16, true), Quillmere::Dns::Exception);
}

TEST(Address, EqualityIgnoresCaseInBothParts)
{
    auto address = [](std::string const& text) { return Address(text.data(), text.size(), true); };
    EXPECT_TRUE(address("Ann@Example.org") == address("ann@EXAMPLE.ORG"));
    // Unicode and ACE spellings of a domain are equal, with the xn-- prefix in either case.
    EXPECT_TRUE(address("ann@b\xC3\xBC" "cher.example") == address("ANN@XN--BCHER-KVA.example"));
    // Quotes are a matter of writing only: both local parts have the value ann.
    EXPECT_TRUE(address("\"ann\"@example.org") == address("ann@example.org"));
    // This pair differs only in the local part and the next only in the domain, so a comparison
    // that skipped either half would be caught.
    EXPECT_FALSE(address("ann@example.org") == address("anne@example.org"));
    EXPECT_FALSE(address("ann@example.org") == address("ann@example.com"));
}

TEST(Address, FromParts)
{
    Quillmere::Dns::Hostname host("b\xC3\xBC" "cher.example", true);
    Address fromHost(LocalPart("ann", 3), std::move(host));
    EXPECT_EQ(fromHost.domain().value(), "b\xC3\xBC" "cher.example");
    EXPECT_EQ(fromHost.ascii(), "ann@xn--bcher-kva.example");
    // The address took the name over instead of copying it: host holds none after the move.
    EXPECT_EQ(host.unicode(), nullptr);

    Address fromDomain(LocalPart("\"a b\"", 5), DomainPart("[IPv6:::1]", 10));
    // The quotes were dropped on reading and come back on writing because the value contains a
    // blank.
    EXPECT_EQ(fromDomain.utf8(), "\"a b\"@[IPv6:::1]");
    EXPECT_FALSE(fromDomain.international());

    // A default Hostname holds no name, and building from parts refuses it with the error that
    // reading "ann@" gives.
    EXPECT_EQ(errorOf([] { Address(LocalPart("ann", 3), Quillmere::Dns::Hostname()); }), "empty domain part");
}

} // namespace
