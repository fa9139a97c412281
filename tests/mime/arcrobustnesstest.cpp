// Hostile ARC text: field values of the three ARC fields and whole headers
// of ARC sets, derived from real ones by truncating, flipping bits,
// splicing and inserting the grammar's own pieces; values are read from
// heap blocks of exactly their size (a read past the end is caught by the
// address sanitizer).
//
// What must hold: the readers fail only with std::runtime_error,
// std::out_of_range or std::invalid_argument (the errors a caller of the
// set order is told about); a field that reads is written back as text
// that reads again with the same instance and tags; and an order that is
// built has three lists of one length of at most 50, every entry the
// position of a line of the right name whose own instance is that entry's.

#include "helpers.h"

#include "mime/auth/arcauthenticationresults.h"
#include "mime/auth/arcmessagesignature.h"
#include "mime/auth/arcsealorder.h"
#include "mime/auth/arcsealsignature.h"
#include "mime/object.h"
#include "support/mutator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Quillmere::Mime;
using Glimmerant::Testing::Mutator;
using MimeTest::Range;

namespace {

std::string const amsValue = "i=1; a=rsa-sha256; c=relaxed/relaxed; d=example.org; s=arc; t=1700000000;\r\n"
                             " h=from:to:subject; bh=KWSe46TZKCcDbH4klJPo+tjk5LWJnVRlP5pvjXFZYLQ=;\r\n b=AAAA BBBB";
std::string const sealValue = "i=2; a=rsa-sha256; t=1700000000; cv=pass; d=example.org; s=arc; b=CCCC";
std::string const resultsValue = "i=1; lists.example.org; spf=pass smtp.mfrom=jqd@d1.example;\r\n"
                                 " dkim=pass (1024-bit key) header.i=@d1.example; dmarc=pass";

std::vector<std::string> const pieces = {
    ";", "=", ":", " ", "\r\n ", "(", ")", "i=", "i=0", "i=1", "i=2", "i=51", "cv=", "none", "pass", "b=", "bh=",
    "h=", "d=", "s=", "t=", "a=", "2147483648", "-", "x", "\xC3\xA9", "\"",
};

enum Kind { Results, Signature, Seal };

// Reads a value with the class of `kind`; returns its text written back, or
// "" when it does not read. `instance` gets its instance.
std::string readBack(Kind kind, std::string const& text, bool strict, int32_t& instance,
                     std::map<std::string, std::string>& tags)
{
    Range const range(text);
    try {
        if (kind == Results) {
            ArcAuthenticationResults const field(range.data(), range.size);
            instance = field.instance();
            return MimeTest::written(field, Capabilities::utf8());
        }
        std::unique_ptr<DkimSignature> read;
        if (kind == Signature) {
            auto signature = std::make_unique<ArcMessageSignature>(range.data(), range.size, strict);
            instance = signature->instance();
            read = std::move(signature);
        } else {
            auto seal = std::make_unique<ArcSealSignature>(range.data(), range.size, strict);
            instance = seal->instance();
            read = std::move(seal);
        }
        tags = read->tags();
        return MimeTest::written(*read, Capabilities::utf8());
    } catch (std::runtime_error const&) {
    } catch (std::out_of_range const&) {
    } catch (std::invalid_argument const&) {
    }
    return "";
}

void exerciseField(Kind kind, std::string const& text)
{
    SCOPED_TRACE(::testing::PrintToString(text));
    for (bool strict : {true, false}) {
        int32_t instance = 0;
        std::map<std::string, std::string> tags;
        std::string const written = readBack(kind, text, strict, instance, tags);
        if (written.empty()) continue;
        int32_t again = 0;
        std::map<std::string, std::string> tagsAgain;
        ASSERT_EQ(readBack(kind, written, strict, again, tagsAgain), written);
        EXPECT_EQ(again, instance);
        // A lenient reading keeps q= undecoded, which the writer quotes.
        if (!strict) {
            tags.erase("q");
            tagsAgain.erase("q");
        }
        EXPECT_EQ(tagsAgain, tags);
    }
}

TEST(ArcRobustness, MutatedFields)
{
    struct {
        Kind kind;
        std::string value;
        uint32_t seed;
    } const corpora[] = {{Results, resultsValue, 1}, {Signature, amsValue, 2}, {Seal, sealValue, 3}};
    for (auto const& corpus : corpora) {
        Mutator mutator({corpus.value}, corpus.seed, {.tokens = pieces});
        for (int i = 0; i < 1500; ++i) {
            exerciseField(corpus.kind, mutator.next());
            if (::testing::Test::HasFailure()) return;
        }
    }
}

std::string set(int instance)
{
    std::string const i = std::to_string(instance);
    return "ARC-Seal: i=" + i + "; a=rsa-sha256; t=1; cv=none; d=example.org; s=arc; b=CCCC\r\n"
           "ARC-Message-Signature: i=" + i + "; a=rsa-sha256; d=example.org; s=arc; h=from; bh=AAAA; b=BBBB\r\n"
           "ARC-Authentication-Results: i=" + i + "; example.org; none\r\n";
}

// The instance of a line the order points at, read as its kind.
int32_t instanceAt(Header const& header, int32_t position, char const* name)
{
    Line const& line = header[static_cast<size_t>(position)];
    EXPECT_TRUE(line.key().equals(name, std::strlen(name)));
    Value const& value = line.value();
    if (std::strcmp(name, "arc-seal") == 0) return ArcSealSignature(value.data(), value.size()).instance();
    if (std::strcmp(name, "arc-message-signature") == 0) {
        return ArcMessageSignature(value.data(), value.size(), true).instance();
    }
    return ArcAuthenticationResults(value.data(), value.size()).instance();
}

TEST(ArcRobustness, MutatedChains)
{
    std::vector<std::string> const corpus = {
        set(1),
        set(2) + "From: a@example.org\r\n" + set(1),
        set(1) + set(3),
        set(1) + set(2) + set(3) + "Subject: hello\r\n",
    };
    Mutator mutator(corpus, 4, {.tokens = {"\r\n", "ARC-Seal: ", "ARC-Message-Signature: ", "i=", "i=4", "i=50",
                                           "i=51", ";", set(2), set(50)}});
    size_t built = 0;
    for (int i = 0; i < 2000; ++i) {
        std::string const text = mutator.next();
        SCOPED_TRACE(::testing::PrintToString(text));
        if (text.empty()) continue;
        Object::ExtHeader header(text.c_str());
        try {
            ArcSealOrder const order(header);
            ++built;
            size_t const n = order.size();
            ASSERT_LE(n, 50u);
            ASSERT_EQ(order.results().size(), n);
            ASSERT_EQ(order.signatures().size(), n);
            for (size_t k = 0; k < n; ++k) {
                auto const instance = static_cast<int32_t>(k + 1);
                EXPECT_EQ(instanceAt(header, order.seals()[k], "arc-seal"), instance);
                EXPECT_EQ(instanceAt(header, order.signatures()[k], "arc-message-signature"), instance);
                EXPECT_EQ(instanceAt(header, order.results()[k], "arc-authentication-results"), instance);
            }
        } catch (std::runtime_error const&) {
        } catch (std::out_of_range const&) {
        } catch (std::invalid_argument const&) {
        }
        if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GT(built, 50u);
}

} // namespace
