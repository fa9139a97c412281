// Host-name patterns of certificates: which names make exact and wildcard
// patterns, which are refused and with what, and what each matches.

#include "dns/hostname.h"
#include "openssl/pattern.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using Quillmere::Dns::Hostname;
using Quillmere::OpenSSL::Pattern;

namespace {

// "exact <text>", "wildcard <text>", or the exception's kind and text.
std::string made(char const* name)
{
    try {
        Pattern pattern(name);
        // The text is read back from the pattern, so it shows the stored form and not the input:
        // "xn--bcher-kva.com" comes out with its label in UTF-8.
        return (pattern.wildcard() ? "wildcard " : "exact ") + pattern.str();
    } catch (std::invalid_argument const& error) {
        // The two exception kinds are unrelated branches of std::exception, so the order of the
        // handlers does not matter. Any other kind escapes and fails the test.
        return std::string("invalid_argument ") + error.what();
    } catch (std::runtime_error const& error) {
        return std::string("runtime_error ") + error.what();
    }
}

TEST(Pattern, Construction)
{
    struct Case {
        char const* name;
        std::string outcome;
    };
    // The prefix of an outcome matters as much as its text: "a.*.example.com" and "w*.example.com"
    // are both an "invalid pattern", but of different exception kinds. The UTF-8 literal is split
    // before "cher" because a hex escape takes every hex digit that follows, and "c" is one.
    std::vector<Case> const cases = {
        {"*.example.com", "wildcard *.example.com"},
        {"*.example.co.uk", "wildcard *.example.co.uk"},
        {"mail.example.com", "exact mail.example.com"},
        {"com", "exact com"},
        {"localhost", "exact localhost"},
        {"xn--bcher-kva.com", "exact b\xc3\xbc" "cher.com"},
        // A wildcard over a public suffix would cover a whole registry.
        {"*.com", "runtime_error wildcard in organizational name"},
        {"*.co.uk", "runtime_error wildcard in organizational name"},
        {"co.uk", "runtime_error No organization found"},
        {"*", "runtime_error No organization found"},
        {"intranet.corp", "runtime_error No organization found"},
        {"*.intranet.corp", "runtime_error No organization found"},
        // One asterisk, as the whole left-most label.
        {"a.*.example.com", "invalid_argument invalid pattern"},
        {"*.*.example.com", "invalid_argument invalid pattern"},
        {"w*.example.com", "runtime_error invalid pattern"},
        {"*w.example.com", "runtime_error invalid pattern"},
    };
    for (auto const& c : cases) EXPECT_EQ(made(c.name), c.outcome) << c.name;
}

TEST(Pattern, Matching)
{
    struct Case {
        char const* pattern;
        char const* host;
        bool matches;
    };
    // A wildcard stands for exactly one label: "mail" fits, while no label ("example.com") and two
    // labels ("a.b.example.com") do not. Letter case is ignored on both sides.
    std::vector<Case> const cases = {
        {"*.example.com", "mail.example.com", true},
        {"*.example.com", "example.com", false},
        {"*.example.com", "a.b.example.com", false},
        {"*.example.com", "mail.example.org", false},
        {"*.Example.COM", "MAIL.example.com", true},
        {"mail.example.com", "Mail.Example.Com", true},
        {"mail.example.com", "mail.example.com.evil.test", false},
        {"localhost", "localhost", true},
        {"localhost", "localhost2", false},
        // Unicode and punycode compare as one name.
        {"xn--bcher-kva.com", "b\xc3\xbc" "cher.com", true},
        {"*.xn--bcher-kva.com", "www.b\xc3\xbc" "cher.com", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.host);
        EXPECT_EQ(Pattern(c.pattern).match(Hostname(c.host, false)), c.matches);
    }
    // A default-constructed host name and a null pointer are plain mismatches, not errors.
    EXPECT_FALSE(Pattern("localhost").match(Hostname()));
    // The cast gives the null the type of a C string, which a bare nullptr would not have.
    EXPECT_FALSE(Pattern("*.example.com").match(static_cast<char const*>(nullptr)));
    EXPECT_FALSE(Pattern("*.example.com").match(".example.com")) << "an empty label is no label";
}

} // namespace
