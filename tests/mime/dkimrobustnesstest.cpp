// Hostile DKIM text: signature field values derived from real ones by
// truncating, flipping bits, splicing and inserting the tag grammar's own
// pieces, each read from a heap block of exactly its size (a read past the
// end is caught by the address sanitizer) in the strict, lenient and ARC
// modes; and random bodies and header fields through canonicalization.
//
// What must hold: a reader fails only with std::runtime_error (or
// std::out_of_range for a number too large); a value that reads is written
// back as text that reads again as the same signature (a lenient reading
// keeps q= undecoded, so there q= is left out); blanking b= never
// grows a value; and canonical texts keep their shape whatever the input
// and however it is cut.

#include "mime/auth/canonicalizebody.h"
#include "mime/auth/canonicalizedheader.h"
#include "mime/auth/dkimsignature.h"
#include "mime/auth/nakedsignature.h"
#include "mime/capabilities.h"

#include "filter/string.h"

#include "mime/helpers.h"
#include "support/mutator.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Quillmere::Mime;
using Glimmerant::Testing::Mutator;
using MimeTest::Range;

namespace {

std::vector<std::string> const values = {
    "v=1; a=rsa-sha256; d=example.net; s=brisbane; c=relaxed/simple; q=dns/txt; i=foo@eng.example.net; "
    "t=1117574938; x=1118006938; h=from:to:subject:date; z=From:foo@eng.example.net|To:joe@example.com|"
    "Subject:demo=20run|Date:July=205,=202005=203:44:08=20PM=20-0700; "
    "bh=MTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3ODkwMTI=; "
    "b=dzdVyOfAKCdLXdJOc9G2q8LoXSlEniSbav+yuU4zGeeruD00lszZVoG4ZHRNiYzR",
    "v=1; a=rsa-sha256; s=brisbane; d=example.com;\r\n c=simple/simple; q=dns/txt; i=joe@football.example.com;\r\n"
    " h=Received : From : To : Subject : Date : Message-ID;\r\n bh=2jUSOH9NhtVGCQWNr9BrIAPreKQjO6Sn7XIkfJVOzv8=;\r\n"
    " b=AuUoFEfDxTDkHlLXSZEpZj79LICEps6eda7W3deTVFOk4yAUoqOB\r\n"
    " 4nujc7YopdG5dWLSdNg6xNAZpOPr+kHxt1IrE+NahM6L/LbvaHut\r\n"
    " KVdkLLkpVaVVQPzeRDI009SO2Il5Lu7rDNH6mZckBdrIx0orEtZV\r\n 4bmp/YzhwvcubU4=;",
    "i=1; a=rsa-sha256; cv=none; d=example.org; s=arc; t=1700000000; b=AAAA BBBB ==",
    "v=1; a=ed25519-sha256; c=relaxed/relaxed; d=example.org; s=k1; l=0042; h=from:from:to:to; bh=AA==; "
    "b=BB; r=y; foo=bar baz",
};

std::vector<std::string> const pieces = {
    ";", "=", ":", "|", "/", "@", ".", "-", " ", "\t", "\r\n ", "(", ")", "\"", "=7C", "=2", "=G0", "b=", "bh=",
    "h=", "z=", "i=", "v=", "007", "99999999999999999999999", "2147483648", "\x7F", "\xC3\xA9", "rsa-", "sha256",
};

bool readSignature(std::string const& text, bool strict, bool arc, DkimSignature& out)
{
    Range const range(text);
    try {
        out = DkimSignature(range.data(), range.size, strict, arc);
        return true;
    } catch (std::runtime_error const&) {
    } catch (std::out_of_range const&) {
    }
    return false;
}

void exercise(std::string const& text)
{
    SCOPED_TRACE(::testing::PrintToString(text));
    for (auto const& [strict, arc] : {std::pair{true, false}, std::pair{false, false}, std::pair{true, true}}) {
        DkimSignature signature;
        if (!readSignature(text, strict, arc, signature)) continue;
        // What was read is written back, and reads as the same signature.
        std::string const written = MimeTest::written(signature, Capabilities::utf8());
        DkimSignature again;
        ASSERT_TRUE(readSignature(written, strict, arc, again)) << written;
        // A lenient reading keeps q= as written, where a strict one decodes
        // it; the writer always quotes it, so only decoded methods come back
        // unchanged.
        auto tags = signature.tags();
        auto tagsAgain = again.tags();
        if (!strict) {
            tags.erase("q");
            tagsAgain.erase("q");
        }
        EXPECT_EQ(tagsAgain, tags) << written;
        EXPECT_EQ(again.order(), signature.order()) << written;
        EXPECT_EQ(again.headers().names(), signature.headers().names()) << written;
        EXPECT_EQ(again.copied(), signature.copied()) << written;
    }
    Range const range(text);
    EXPECT_LE(NakedSignature(range.data(), range.size).value().size(), text.size());
    std::string relaxed;
    CanonicalizedHeader::Relaxed(&relaxed).append(range.data(), range.size, false);
    EXPECT_EQ(relaxed.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(relaxed.find("  "), std::string::npos);
}

void run(uint32_t seed, size_t count)
{
    Mutator mutator(values, seed, {.tokens = pieces});
    for (size_t i = 0; i < count; ++i) {
        exercise(mutator.next());
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(DkimRobustness, MutatedSignatures1) { run(1, 1500); }
TEST(DkimRobustness, MutatedSignatures2) { run(2, 1500); }

// The canonical form of `text` in random pieces.
std::string canonical(std::string const& text, bool simple, std::mt19937& random)
{
    std::string out;
    {
        Quillmere::Filter::String sink(&out);
        CanonicalizeBody stage(&sink, simple);
        for (size_t at = 0; at < text.size();) {
            size_t const size = std::min<size_t>(random() % 12, text.size() - at);
            stage.append(text.data() + at, size, false);
            at += size;
        }
    }
    return out;
}

TEST(DkimRobustness, RandomBodies)
{
    std::mt19937 random(7);
    static char const alphabet[] = " \t\r\n\v\fab";
    for (int i = 0; i < 2000; ++i) {
        std::string body(random() % 60, '\0');
        for (char& c : body) {
            c = random() % 8 == 0 ? static_cast<char>(random() % 256) : alphabet[random() % (sizeof alphabet - 1)];
        }
        SCOPED_TRACE(::testing::PrintToString(body));
        std::string const simple = canonical(body, true, random);
        std::string const relaxed = canonical(body, false, random);
        EXPECT_EQ(canonical(body, true, random), simple);
        EXPECT_EQ(canonical(body, false, random), relaxed);

        // Every line ends in CR LF, there is no CR or LF elsewhere, and the
        // body does not end in an empty line (except the simple empty body).
        for (std::string const& text : {simple, relaxed}) {
            for (size_t at = text.find_first_of("\r\n"); at != std::string::npos;
                 at = text.find_first_of("\r\n", at + 2)) {
                ASSERT_EQ(text.compare(at, 2, "\r\n"), 0);
            }
            if (text.size() >= 4) {
                EXPECT_NE(text.compare(text.size() - 4, 4, "\r\n\r\n"), 0);
            }
        }
        ASSERT_GE(simple.size(), 2u);
        EXPECT_EQ(simple.compare(simple.size() - 2, 2, "\r\n"), 0);
        // Relaxed: no blank or tab before a line end, no run of them, no tab.
        EXPECT_EQ(relaxed.find(" \r\n"), std::string::npos);
        EXPECT_EQ(relaxed.find("  "), std::string::npos);
        EXPECT_EQ(relaxed.find('\t'), std::string::npos);
        // Canonicalizing again changes nothing.
        EXPECT_EQ(canonical(simple, true, random), simple);
        EXPECT_EQ(canonical(relaxed, false, random), relaxed);
    }
}

} // namespace
