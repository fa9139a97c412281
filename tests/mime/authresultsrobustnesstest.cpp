// Hostile Authentication-Results text: field values derived from real ones
// by truncating, flipping bits, splicing and inserting the grammar's own
// pieces, each read from a heap block of exactly its size (a read past the
// end is caught by the address sanitizer), strictly and leniently.
//
// What must hold: reading fails only with std::runtime_error (or
// std::out_of_range for a version number too large); a value that reads is
// written back as text that reads again and is written the same way (a
// strict reading's text reads strictly); the folded forms unfold to the
// plain one with no line over 78 characters but for a single long word;
// and a header takes the field as exactly one line.

#include "helpers.h"

#include "mime/auth/authenticationresults.h"
#include "mime/header.h"
#include "support/mutator.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Quillmere::Mime;
using Glimmerant::Testing::Mutator;
using MimeTest::Range;

namespace {

std::vector<std::string> const values = {
    "example.org 1; none",
    "example.com; spf=pass smtp.mailfrom=example.net",
    "example.com;\r\n  auth=pass (cram-md5) smtp.auth=sender@example.net;\r\n  spf=pass smtp.mailfrom=example.net",
    "mail-router.example.net; dkim=pass (good signature) header.d=newyork.example.com header.b=oINEO8hg; "
    "dkim=fail (bad signature) header.d=mail-router.example.net header.b=EToRSuvU",
    "example.com; dkim=pass reason=\"good signature\" header.i=@mail-router.example.net; dkim/2=fail "
    "reason=\"bad \\\"signature\\\"\" header.i=\"joe q\"@newyork.example.com",
    "\"quoted id\" 3; iprev=pass policy.iprev=192.0.2.200; arc=none reason= smtp.remote-ip=1.2.3.4",
};

std::vector<std::string> const pieces = {
    ";",      "=",       ".",    "/",    "@",        "\"",      "\\",    "(",           ")",        " ",
    "\t",     "\r\n ",   "none", "; none", "reason", "reason=", "smtp.", "header.b=",   "1",        "/2",
    "2147483648", "99999999999", "-", "\xC3\xA9", "\x7F", "\x01", ",", "[", "a@b.example", "pass",
};

// The line without its quoted strings, whose blanks are no places to fold.
std::string unquoted(std::string const& line)
{
    std::string result;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (quoted && line[i] == '\\') {
            ++i;
        } else if (line[i] == '"') {
            quoted = !quoted;
        } else if (!quoted) {
            result += line[i];
        }
    }
    return result;
}

std::optional<AuthenticationResults> read(std::string const& text, bool strict)
{
    Range const range(text);
    try {
        return AuthenticationResults(range.data(), range.size, strict);
    } catch (std::runtime_error const&) {
    } catch (std::out_of_range const&) {
    }
    return std::nullopt;
}

// Returns whether the text read strictly.
bool exercise(std::string const& text)
{
    SCOPED_TRACE(::testing::PrintToString(text));
    bool readable = false;
    for (bool strict : {true, false}) {
        std::optional<AuthenticationResults> const field = read(text, strict);
        if (!field) continue;
        readable = readable || strict;
        std::string const written = MimeTest::written(*field, Capabilities::utf8());
        std::optional<AuthenticationResults> const again = read(written, strict);
        if (!again) {
            ADD_FAILURE() << written;
            return false;
        }
        EXPECT_EQ(MimeTest::written(*again, Capabilities::utf8()), written);
        EXPECT_EQ(again->authservId(), field->authservId());
        EXPECT_EQ(again->results().size(), field->results().size()) << written;

        // Folded: the same words, lines within 78 characters unless a
        // single word (quoted blanks and all) is longer.
        std::string const folded = MimeTest::folded(*field, Capabilities::utf8(), "Authentication-Results: ");
        std::vector<std::string> const lines = MimeTest::lines(folded);
        for (std::string const& line : lines) {
            if (MimeTest::characters(line) > 78) {
                EXPECT_EQ(unquoted(line).find(' ', 1), std::string::npos) << line;
            }
        }
        EXPECT_EQ(MimeTest::written(*read(MimeTest::unfolded(folded).substr(24), strict), Capabilities::utf8()),
                  written);

        Header header;
        header.append("From", "a@example.org");
        header.prepend(*field);
        EXPECT_EQ(header.size(), 2u);
        EXPECT_TRUE(header[0].valid());
    }
    return readable;
}

void run(uint32_t seed, size_t count)
{
    Mutator mutator(values, seed, {.tokens = pieces, .nests = {{"(", ")"}, {"\"", "\""}}});
    size_t readable = 0;
    for (size_t i = 0; i < count; ++i) {
        readable += exercise(mutator.next());
        if (::testing::Test::HasFailure()) return;
    }
    // The mutations leave enough fields readable to test the writers.
    EXPECT_GT(readable, count / 10);
}

TEST(AuthenticationResultsRobustness, MutatedFields1) { run(1, 3000); }
TEST(AuthenticationResultsRobustness, MutatedFields2) { run(2, 3000); }

TEST(AuthenticationResultsRobustness, RandomBytes)
{
    Mutator mutator({"x"}, 3);
    for (int i = 0; i < 3000; ++i) {
        exercise(mutator.bytes(mutator.pick(40)));
        if (::testing::Test::HasFailure()) return;
    }
}

} // namespace
