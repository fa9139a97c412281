// Mangled SPF records: the parser either refuses a record with a
// std::runtime_error or returns terms that keep its promises (mechanisms
// first, at most one redirect and one exp), and the separators between
// terms do not matter. Hostile sizes stay linear.

#include "dns/spfterms.h"
#include "support/mutator.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

using namespace Quillmere::Dns::Spf2;
using Glimmerant::Testing::Mutator;

namespace {

// The kinds of the terms, or the error text.
std::string outline(std::string const& text)
{
    try {
        Record::Terms terms(text.data(), text.size());
        std::string out;
        size_t redirects = 0, exps = 0;
        for (size_t i = 0; i < terms.size(); ++i) {
            Record::Term const& term = terms[i];
            EXPECT_EQ(term.mechanism(), i < terms.mechanisms()) << text;
            EXPECT_EQ(term.value().index(), static_cast<size_t>(term.kind()) + 1) << text;
            redirects += term.kind() == Record::Term::redirect;
            exps += term.kind() == Record::Term::exp;
            out += std::to_string(term.kind()) + ",";
        }
        EXPECT_LE(redirects, 1u) << text;
        EXPECT_LE(exps, 1u) << text;
        return out;
    } catch (std::runtime_error const& error) {
        return std::string("error: ") + error.what();
    }
}

TEST(SpfRobustness, MutatedRecords)
{
    Mutator::Tables tables;
    tables.tokens = {"%{", "}", "%", "%%", "%_", "%-", ".", "/", "//", ":", "=", " ", "\t", "a", "mx", "ptr", "ip4:", "ip6:",
                     "exists:", "include:", "redirect=", "exp=", "all", "-", "+", "~", "?", "%{d2r.}", "%{IR}", "0", "128",
                     "192.0.2.1", "::1", ".com", "-", std::string(1, '\0'), "\x7f", "\xff"};
    tables.nests = {{"%{", "}"}};
    Mutator mutator({"ip4:192.0.2.0/24 ip6:2001:db8::/32 -all", "a:example.com/24//64 mx//64 ~all",
                     "include:_spf.example.com redirect=_spf.%{d2} exp=explain.%{d}",
                     "exists:%{ir}.%{l1r+-}._spf.%{d} ?ptr:example.org", "foo=%{S}%%%_%- a/24 -all"},
                    7208, tables);
    size_t parsed = 0, refused = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text = mutator.next();
        std::string result = outline(text);
        (result.rfind("error: ", 0) == 0 ? refused : parsed)++;
        // Runs of separators count as one space.
        std::string spaced;
        for (char c : text) {
            bool separator = c == ' ' || c == '\t' || c == '\r' || c == '\n';
            if (!separator) spaced += c;
            else if (!spaced.empty() && spaced.back() != ' ') spaced += ' ';
        }
        ASSERT_EQ(outline(spaced), result) << text;
    }
    EXPECT_GT(parsed, 2000u);
    EXPECT_GT(refused, 2000u);
}

TEST(SpfRobustness, HostileSizes)
{
    // Records as long as a TXT answer can carry; each would take minutes if
    // a domain-spec's candidates were tried at quadratic cost.
    std::string const fills[] = {"%{", "%{d", ".", ".1", "%{d1111", "%%", "a", "-"};
    for (std::string const& fill : fills) {
        std::string token = "exists:";
        while (token.size() < 65000) token += fill;
        for (std::string text : {token, token + ".com", "foo=" + token, token + " " + token}) {
            std::string result = outline(text);
            EXPECT_FALSE(result.empty()) << fill;
        }
    }
    std::string many;
    while (many.size() < 65000) many += "ip4:192.0.2.1 ";
    EXPECT_EQ(outline(many).size(), 2u * (65000 / 14 + 1));
}

} // namespace
