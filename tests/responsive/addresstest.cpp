// The envelope addresses of a document: read from strings, objects and
// lists, rendered per recipient through the RFC 5322 grammar, and every
// address that cannot be written reported as a problem naming its field
// instead of silently leaving the recipient out.

#include "json/value.h"
#include "karvolin/data.h"
#include "karvolin/variantvalue.h"
#include "responsive/address.h"
#include "responsive/addresses.h"
#include "support.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using Quillmere::JSON::Value;
using Quillmere::Responsive::Address;
using Quillmere::Responsive::Addresses;
using Quillmere::Responsive::Version;
using ResponsiveTest::json;

namespace {

Karvolin::Data recipient()
{
    Karvolin::Data data;
    data.assign("first", Karvolin::VariantValue("Ann"));
    data.assign("mail", Karvolin::VariantValue("ann@example.org"));
    data.assign("injected", Karvolin::VariantValue("ann@example.org\r\nBcc: eve@example.net"));
    data.assign("nameBreak", Karvolin::VariantValue("Ann\r\nBcc: eve@example.net"));
    return data;
}

bool startsWith(std::string const& text, std::string const& start)
{
    return text.compare(0, start.size(), start) == 0;
}

} // namespace

TEST(EnvelopeAddress, Mailboxes)
{
    Karvolin::Data const data = recipient();
    struct Case {
        char const* json;
        char const* mailbox; // null: a problem
    };
    Case const cases[] = {
        {R"("ann@example.org")", "ann@example.org"},
        // A plain string may hold a whole mailbox.
        {R"("Ann Example <ann@example.org>")", "Ann Example <ann@example.org>"},
        {R"("  ann@example.org ")", "ann@example.org"},
        {R"({"name":"Ann Example","address":"ann@example.org"})", "Ann Example <ann@example.org>"},
        // A name with a special character is quoted (RFC 5322 3.4).
        {R"({"name":"Example, Ann","address":"ann@example.org"})", R"("Example, Ann" <ann@example.org>)"},
        // Non-ASCII names as encoded words (RFC 2047 Q encoding; "ö" is C3 B6).
        {R"({"name":"Jörg","address":"j@example.org"})", "=?utf-8?q?J=C3=B6rg?= <j@example.org>"},
        {R"({"name":"{$first}","address":"{$mail}"})", "Ann <ann@example.org>"},
        {R"({"address":"{$mail}"})", "ann@example.org"},
        {R"("{$first} <{$mail}>")", "Ann <ann@example.org>"},
        // Members of other types read as empty.
        {R"({"name":5,"address":"ann@example.org"})", "ann@example.org"},
        // Both empty: left out, no problem.
        {R"({"name":"","address":""})", ""},
        {R"({"name":"{$missing}","address":"{$missing}"})", ""},
        {"42", ""},
        {"null", ""},
        // Cannot be written: problems.
        {R"({"name":"Ann","address":""})", nullptr},
        {R"({"name":"Ann","address":"not an address"})", nullptr},
        {R"("not an address")", nullptr},
        {R"("ann@example.org, bob@example.org")", nullptr},
        {R"("Ann <ann@example.org")", nullptr},
        // A UTF-8 local part cannot travel on a 7-bit channel.
        {R"("jörg@example.org")", nullptr},
        // Data must not add a field of its own.
        {R"({"address":"{$injected}"})", nullptr},
        {R"("{$injected}")", nullptr},
    };
    for (Case const& test : cases) {
        SCOPED_TRACE(test.json);
        Address const address(Version(28), json(test.json), "From");
        std::vector<std::string> problems;
        std::string const text = address.mailbox(&data, false, problems);
        if (test.mailbox == nullptr) {
            EXPECT_EQ(text, "");
            ASSERT_EQ(problems.size(), 1u);
            EXPECT_TRUE(startsWith(problems[0], "Address: Unable to write the From address ")) << problems[0];
            EXPECT_THROW(address.mailbox(&data, false), std::runtime_error);
        } else {
            EXPECT_EQ(text, test.mailbox);
            EXPECT_TRUE(problems.empty()) << problems[0];
            EXPECT_EQ(address.mailbox(&data, false), test.mailbox);
        }
    }
}

TEST(EnvelopeAddress, NameWithLineBreakNeverStartsAField)
{
    Karvolin::Data const data = recipient();
    Address const address(Version(28), json(R"({"name":"{$nameBreak}","address":"{$mail}"})"), "To");
    std::vector<std::string> problems;
    std::string const text = address.mailbox(&data, false, problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("<ann@example.org>"), std::string::npos) << text;
}

TEST(EnvelopeAddress, TemplateFailures)
{
    Karvolin::Data const data = recipient();
    Address const broken(Version(28), json(R"({"name":"{if}","address":"ann@example.org"})"), "Reply-To");

    std::vector<std::string> problems;
    EXPECT_EQ(broken.mailbox(&data, false, problems), "");
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0],
              "Address: Unable to write the Reply-To address: Personalization: Compile error at line 1: Unknown token");

    // Tolerated, the name is its own source text, "{if}" (all atext).
    problems.clear();
    EXPECT_EQ(broken.mailbox(&data, true, problems), "{if} <ann@example.org>");
    EXPECT_TRUE(problems.empty());

    // Without data the source texts are written ("{$first}" is all atext,
    // "{$first}!" with a blank is not).
    EXPECT_EQ(Address(Version(28), json(R"({"name":"{$first}","address":"x@example.org"})")).mailbox(nullptr, false),
              "{$first} <x@example.org>");
    EXPECT_EQ(Address(Version(28), json(R"({"name":"Dear {$first}.","address":"x@example.org"})"))
                  .mailbox(nullptr, false),
              R"("Dear {$first}." <x@example.org>)");

    // Syntax 1 below version 23: "=~" does not compile there.
    Address const old(Version(22), json(R"({"name":"{if $first =~ 'A'}A{/if}","address":"{$mail}"})"), "From");
    EXPECT_THROW(old.mailbox(&data, false), std::runtime_error);
    EXPECT_EQ(Address(Version(23), json(R"({"name":"{if $first =~ 'A'}A{/if}","address":"{$mail}"})"))
                  .mailbox(&data, false),
              "A <ann@example.org>");
}

TEST(EnvelopeAddress, Json)
{
    Karvolin::Data const data = recipient();
    struct Case {
        char const* json;
        char const* rendered;
    };
    Case const cases[] = {
        {R"({"name":"{$first}","address":"{$mail}"})", R"({ "name": "Ann", "address": "ann@example.org" })"},
        {R"("{$mail}")", R"({ "address": "ann@example.org" })"},
        {R"({"name":"{$missing}","address":"x@example.org"})", R"({ "address": "x@example.org" })"},
        {"null", "{ }"},
    };
    for (Case const& test : cases) {
        EXPECT_STREQ(Address(Version(28), json(test.json)).json(&data, true).json(), test.rendered) << test.json;
    }
    // A template failure, not tolerated, raises.
    EXPECT_THROW(Address(Version(28), json(R"("{if}")")).json(&data, false), std::runtime_error);
}

TEST(EnvelopeAddresses, ListsFromEveryForm)
{
    Karvolin::Data const data = recipient();
    struct Case {
        char const* document;
        size_t size;
        char const* mailbox;
        char const* json; // null: the null value
    };
    Case const cases[] = {
        {R"({"to":"ann@example.org"})", 1, "ann@example.org", R"([ { "address": "ann@example.org" } ])"},
        {R"({"to":{"name":"{$first}","address":"{$mail}"}})", 1, "Ann <ann@example.org>",
         R"([ { "name": "Ann", "address": "ann@example.org" } ])"},
        // An element of another type has empty texts and is left out.
        {R"({"to":["bob@example.org",{"name":"Ann","address":"{$mail}"},7]})", 3,
         "bob@example.org, Ann <ann@example.org>",
         R"([ { "address": "bob@example.org" }, { "name": "Ann", "address": "ann@example.org" } ])"},
        {R"({"to":[]})", 0, "", nullptr},
        {R"({"to":[null,{}]})", 2, "", nullptr},
        {R"({"to":42})", 0, "", nullptr},
        {R"({"To":"ann@example.org"})", 0, "", nullptr},
        {R"({})", 0, "", nullptr},
    };
    for (Case const& test : cases) {
        SCOPED_TRACE(test.document);
        Addresses const list(Version(28), json(test.document), "to");
        EXPECT_EQ(list.size(), test.size);
        EXPECT_EQ(list.mailbox(&data, false), test.mailbox);
        Value const rendered = list.json(&data, true);
        if (test.json == nullptr) {
            EXPECT_TRUE(rendered.isNull()) << rendered.json();
        } else {
            EXPECT_STREQ(rendered.json(), test.json);
        }
    }
}

TEST(EnvelopeAddresses, EveryFailingRecipientIsReported)
{
    Karvolin::Data const data = recipient();
    Addresses const list(Version(28),
                         json(R"({"cc":["bob@example.org","not an address",{"name":"Ann","address":"{$mail}"},
                             {"name":"Eve","address":"{$injected}"}]})"),
                         "cc");
    std::vector<std::string> problems;
    // The recipients that can be written still are.
    EXPECT_EQ(list.mailbox(&data, false, problems), "bob@example.org, Ann <ann@example.org>");
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_TRUE(startsWith(problems[0], "Address: Unable to write the Cc address \"not an address\": ")) << problems[0];
    EXPECT_TRUE(startsWith(problems[1], "Address: Unable to write the Cc address "
                                        "\"Eve <ann@example.org\\x0d\\x0aBcc: eve@example.net>\": "))
        << problems[1];
    // The raising form raises the first.
    try {
        list.mailbox(&data, false);
        ADD_FAILURE() << "no problem raised";
    } catch (std::runtime_error const& error) {
        EXPECT_EQ(error.what(), problems[0]);
    }
}
