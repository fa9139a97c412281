// The ARC header fields (RFC 8617) as they are read: the instance prefix of
// ARC-Authentication-Results and the field written back, the required tags
// of ARC-Message-Signature and ARC-Seal in strict and lenient reading, the
// field a message signature was read from, and the order of the sets of a
// header with every structural fault of a chain (instances 1 to 50 only).

#include "helpers.h"

#include "mime/auth/arcauthenticationinstance.h"
#include "mime/auth/arcauthenticationresults.h"
#include "mime/auth/arcmessagesignature.h"
#include "mime/auth/arcsealorder.h"
#include "mime/auth/arcsealsignature.h"
#include "mime/empty.h"
#include "mime/object.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Quillmere::Mime;
using MimeTest::errorOf;
using MimeTest::Range;

namespace {

std::string const amsTags = "a=rsa-sha256; c=relaxed/relaxed; d=example.org; s=arc; t=1700000000; "
                            "h=from:to:subject; bh=KWSe46TZKCcDbH4klJPo+tjk5LWJnVRlP5pvjXFZYLQ=; b=AAAA";
std::string const sealTags = "a=rsa-sha256; t=1700000000; cv=none; d=example.org; s=arc; b=BBBB";

std::string results(int instance)
{
    return "ARC-Authentication-Results: i=" + std::to_string(instance) + "; example.org; spf=pass\r\n";
}

std::string signature(int instance)
{
    return "ARC-Message-Signature: i=" + std::to_string(instance) + "; " + amsTags + "\r\n";
}

std::string seal(int instance)
{
    return "ARC-Seal: i=" + std::to_string(instance) + "; " + sealTags + "\r\n";
}

std::string set(int instance)
{
    return seal(instance) + signature(instance) + results(instance);
}

TEST(ArcAuthenticationInstance, ReadsThePrefix)
{
    struct {
        char const* text;
        int32_t instance;
        size_t consumed;
    } const cases[] = {
        {"i=1;example.org; none", 1, 4},
        {"i=1; example.org; none", 1, 4},
        // White space and comments around every piece are taken.
        {" (c) i (d) = (e) 12 (f) ; example.org; none", 12, 25},
        {"\r\n i=7\r\n ;x", 7, 10},
        // Only the leading digits of the keyword count.
        {"i=1x;", 1, 5},
        {"i=2-b;", 2, 6},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        Range const range(c.text);
        ArcAuthenticationInstance const prefix(range.data(), range.size);
        EXPECT_EQ(prefix.instance(), c.instance);
        EXPECT_EQ(prefix.consumed(), c.consumed);
    }

    struct {
        char const* text;
        char const* error;
    } const errors[] = {
        {"j=1; example.org; none", "Arc-Authentication-Results header does not start with i"},
        {"I=1; example.org; none", "Arc-Authentication-Results header does not start with i"},
        {"id=1; example.org; none", "Arc-Authentication-Results header does not start with i"},
        {"i 1; example.org", "missing ="},
        {"i=1 x; example.org", "missing ;"},
        {"i=1", "missing ;"},
        {"; example.org", "Keyword may not be empty"},
        {"i=; example.org", "Keyword may not be empty"},
    };
    for (auto const& c : errors) {
        SCOPED_TRACE(c.text);
        Range const range(c.text);
        EXPECT_EQ(errorOf([&] { ArcAuthenticationInstance(range.data(), range.size); }), c.error);
    }
    Range const letters("i=x; example.org; none");
    EXPECT_THROW(ArcAuthenticationInstance(letters.data(), letters.size), std::invalid_argument);
    Range const huge("i=99999999999; example.org; none");
    EXPECT_THROW(ArcAuthenticationInstance(huge.data(), huge.size), std::out_of_range);
}

TEST(ArcAuthenticationResults, ReadsAndWritesTheInstanceBeforeTheResults)
{
    Range const range(" i = 2 ; example.org; spf=pass (ok) smtp.mailfrom=example.net");
    ArcAuthenticationResults const field(range.data(), range.size);
    EXPECT_EQ(field.instance(), 2);
    EXPECT_EQ(field.authservId(), "example.org");
    ASSERT_EQ(field.results().size(), 1u);
    std::string const expected = "i=2;example.org; spf=pass smtp.mailfrom=example.net";
    EXPECT_EQ(MimeTest::written(field, Capabilities::utf8()), expected);
    // Handled as its results part it still writes the prefix, in all forms.
    AuthenticationResults const& base = field;
    EXPECT_EQ(MimeTest::written(base, Capabilities::utf8()), expected);
    EXPECT_EQ(MimeTest::folded(base, Capabilities::standard(), "X: "), "X: " + expected);
    EXPECT_EQ(MimeTest::wrapped(base, Capabilities::standard(), "X: "), "X: " + expected);

    // A set being made: the instance set directly, the results copied.
    ArcAuthenticationResults const made(12, AuthenticationResults("example.org"));
    EXPECT_EQ(made.consumed(), 0u);
    EXPECT_EQ(MimeTest::written(made, Capabilities::utf8()), "i=12;example.org; none");

    // The results are read strictly.
    Range const bad("i=1; example.org");
    EXPECT_EQ(errorOf([&] { ArcAuthenticationResults(bad.data(), bad.size); }),
              "no information about results was found, and '; none' was not included");
}

TEST(ArcSignatures, RequiredTags)
{
    enum Class { Ams, Seal };
    struct {
        Class kind;
        std::string text;
        bool strict;
        char const* error; // null: reads
        bool complete;
    } const cases[] = {
        {Ams, "i=3; " + amsTags, true, nullptr, true},
        {Seal, "i=3; " + sealTags, true, nullptr, true},
        // Strict: every required tag, and for the message signature h=.
        {Ams, "i=1; a=rsa-sha256; d=example.org; s=arc; h=from; b=AAAA", true, "header is incomplete", false},
        {Ams, "i=1; a=rsa-sha256; d=example.org; s=arc; bh=AAAA; b=AAAA", true, "header is incomplete", false},
        {Seal, "i=1; a=rsa-sha256; t=1; d=example.org; s=arc; b=BBBB", true, "header is incomplete", false},
        {Seal, "i=1; a=rsa-sha256; cv=none; d=example.org; s=arc; b=BBBB", true, "header is incomplete", false},
        // Lenient: read, but not complete.
        {Ams, "i=1; a=rsa-sha256; d=example.org; s=arc; bh=AAAA; b=AAAA", false, nullptr, false},
        {Seal, "i=1; a=rsa-sha256; t=1; d=example.org; s=arc; b=BBBB", false, nullptr, false},
        // A seal needs no h=, and the DKIM tags v= and bh= are not asked.
        {Seal, "i=1; a=rsa-sha256; t=1; cv=pass; d=example.org; s=arc; b=BBBB", true, nullptr, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        Range const range(c.text);
        std::unique_ptr<DkimSignature> read;
        auto make = [&] {
            if (c.kind == Ams) read = std::make_unique<ArcMessageSignature>(range.data(), range.size, c.strict);
            else read = std::make_unique<ArcSealSignature>(range.data(), range.size, c.strict);
        };
        if (c.error != nullptr) {
            EXPECT_EQ(errorOf(make), c.error);
            continue;
        }
        make();
        EXPECT_EQ(read->complete(), c.complete);
    }

    // Without i= both modes fail; a lenient i= that is no number or too large
    // too.
    for (bool strict : {true, false}) {
        Range const none("a=rsa-sha256; t=1; cv=none; d=example.org; s=arc; b=BBBB");
        EXPECT_THROW(ArcSealSignature(none.data(), none.size, strict), std::out_of_range);
        Range const noneAms(amsTags);
        EXPECT_THROW(ArcMessageSignature(noneAms.data(), noneAms.size, strict), std::out_of_range);
    }
    Range const missing("a=rsa-sha256; t=1; cv=none; d=example.org; s=arc; b=BBBB");
    try {
        ArcSealSignature(missing.data(), missing.size, false);
        ADD_FAILURE() << "no exception";
    } catch (std::out_of_range const& error) {
        EXPECT_STREQ(error.what(), "map::at");
    }
    // (A strict reading already refuses such an i= as a tag.)
    Range const huge("i=99999999999; " + sealTags);
    EXPECT_THROW(ArcSealSignature(huge.data(), huge.size, false), std::out_of_range);
    Range const letters("i=abc; " + sealTags);
    EXPECT_THROW(ArcSealSignature(letters.data(), letters.size, false), std::invalid_argument);
}

TEST(ArcSignatures, NamesInstanceAndIdentity)
{
    Range const ams("i=2; " + amsTags);
    ArcMessageSignature const signature(ams.data(), ams.size, true);
    EXPECT_EQ(signature.instance(), 2);
    Key const name = signature.key();
    EXPECT_EQ(std::string(name.data(), name.size()), "ARC-Message-Signature");
    // In ARC mode the identity is the signing domain, not i=.
    EXPECT_EQ(signature.auid(), "@example.org");
    EXPECT_EQ(signature.domain(), "example.org");

    Range const as("i=4; " + sealTags);
    ArcSealSignature const sealed(as.data(), as.size);
    EXPECT_EQ(sealed.instance(), 4);
    EXPECT_EQ(std::string(sealed.key().data(), sealed.key().size()), "ARC-Seal");
    EXPECT_EQ(sealed.tag("cv"), "none");
}

TEST(ArcSignatures, OriginalIsTheFieldWithTheSameTags)
{
    std::string const text = "From: a@example.org\r\n" + signature(1) + "arc-message-signature: i=2; " + amsTags +
                             "\r\nARC-Message-Signature: i=3; a=rsa-sha256; d=example.org; s=arc; b=AAAA\r\n";
    Object::ExtHeader const header(text.c_str());
    ASSERT_EQ(header.size(), 4u);

    Range const second("i=2;  " + amsTags);
    ArcMessageSignature const two(second.data(), second.size, true);
    EXPECT_EQ(two.original(header).data(), header[2].value().data());

    Range const first("i=1; " + amsTags);
    EXPECT_EQ(ArcMessageSignature(first.data(), first.size, true).original(header).data(), header[1].value().data());

    // The third field does not read strictly: a signature read leniently
    // from the same text finds nothing.
    Range const third("i=3; a=rsa-sha256; d=example.org; s=arc; b=AAAA");
    ArcMessageSignature const lenient(third.data(), third.size, false);
    EXPECT_EQ(&lenient.original(header), &empty_value());

    Object::ExtHeader const without("From: a@example.org\r\nDKIM-Signature: v=1\r\n");
    EXPECT_EQ(&two.original(without), &empty_value());
}

// A header read from text (which it views) and the order of its sets.
struct Chain {
    explicit Chain(std::string text) : text(std::move(text)), header(this->text.c_str()), order(header) {}
    std::string text;
    Object::ExtHeader header;
    ArcSealOrder order;
};

TEST(ArcSealOrder, IndexesTheSetsByInstance)
{
    EXPECT_TRUE(Chain("From: a@example.org\r\nSubject: no sets\r\n").order.empty());

    // Sets 2 and 1, their fields in no particular order and among others.
    Chain const sets("From: a@example.org\r\n" + seal(2) + signature(1) + results(2) + seal(1) +
                     "Subject: x\r\n" + signature(2) + results(1));
    ArcSealOrder const& two = sets.order;
    EXPECT_EQ(two.size(), 2u);
    EXPECT_EQ(two.results(), (std::vector<int32_t>{7, 3}));
    EXPECT_EQ(two.signatures(), (std::vector<int32_t>{2, 6}));
    EXPECT_EQ(two.seals(), (std::vector<int32_t>{4, 1}));
    EXPECT_EQ(two.header().size(), 8u);

    // Names count in any letter case, and only whole.
    Chain const upper("ARC-SEAL: i=1; " + sealTags + "\r\narc-message-signature: i=1; " + amsTags +
                                     "\r\nArc-Authentication-Results: i=1; example.org; none\r\n"
                                     "ARC-Seal-Copy: garbage\r\nX-ARC-Seal: garbage\r\n");
    EXPECT_EQ(upper.order.size(), 1u);

    // The highest instance a chain may have.
    std::string fifty;
    for (int i = 50; i >= 1; --i) fifty += set(i);
    Chain const chain(fifty);
    ArcSealOrder const& longest = chain.order;
    EXPECT_EQ(longest.size(), 50u);
    EXPECT_EQ(longest.seals().front(), 147);
    EXPECT_EQ(longest.seals().back(), 0);
}

TEST(ArcSealOrder, RefusesMalformedChains)
{
    std::string fiftyOne;
    for (int i = 1; i <= 51; ++i) fiftyOne += set(i);
    struct {
        char const* what;
        std::string text;
        char const* error;
    } const cases[] = {
        {"a gap", set(1) + set(3), "we miss a header in the arc header set"},
        {"no seal", signature(1) + results(1), "we miss a header in the arc header set"},
        {"no results", set(2) + seal(1) + signature(1), "we miss a header in the arc header set"},
        {"two seals", set(1) + seal(1), "two arc headers have the same istance identifier"},
        {"two results", results(1) + set(1), "two arc headers have the same istance identifier"},
        {"instance 0", set(0), "arc header contains invalid instance identifier"},
        {"instance 51", fiftyOne, "arc header contains invalid instance identifier"},
        {"instance 1024", set(1024), "arc header contains invalid instance identifier"},
        // Every field is read strictly, even of a set nobody asks about.
        {"no bh=", set(1) + "ARC-Message-Signature: i=2; a=rsa-sha256; d=example.org; s=arc; h=from; b=A\r\n",
         "header is incomplete"},
        {"no results", set(1) + "ARC-Authentication-Results: i=2; example.org\r\n",
         "no information about results was found, and '; none' was not included"},
        {"bad prefix", "ARC-Authentication-Results: example.org; none\r\n",
         "Arc-Authentication-Results header does not start with i"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(errorOf([&] { Chain{c.text}; }), c.error);
    }
    EXPECT_THROW(Chain("ARC-Seal: " + sealTags + "\r\n"), std::out_of_range);
}

} // namespace
