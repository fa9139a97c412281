// The SPF record parser: terms and their order, every syntax error by its
// text, domain-specs and their ends, and macro-expands. Expectations follow
// the grammar of RFC 7208 sections 4.6 to 7.1, worked out by hand.

#include "dns/spfterms.h"

#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <string>

using namespace Quillmere::Dns::Spf2;

namespace {

// The length has to be passed because the text may go on behind the domain-spec: in
// "example.com/24" the spec covers 11 characters and "/24" follows.
std::string covered(Domain::Spec const& spec) { return std::string(spec.string().text(), spec.size()); }

// Writes the lengths in record syntax, "/" for IPv4 and "//" for IPv6. A negative length means it
// was not given. Zero is a real length and must be printed, as in "a:example.com/0", hence >= 0 in
// both tests.
std::string dual(Cidr::Dual const& cidr)
{
    std::string out;
    if (cidr.length(4) >= 0) out += "/" + std::to_string(cidr.length(4));
    if (cidr.length(6) >= 0) out += "//" + std::to_string(cidr.length(6));
    return out;
}

// Serves a and mx, the mechanisms here that can have both a domain-spec and a dual length. Either
// may be absent: "a/24" adds " /24" and a bare "mx" adds nothing. The text goes to the caller's
// stream, and describe() ignores the returned string.
template <typename Mechanism>
std::string target(std::ostringstream& out, Mechanism const& mechanism)
{
    if (mechanism.spec()) out << ' ' << covered(*mechanism.spec());
    if (mechanism.cidr()) out << ' ' << dual(*mechanism.cidr());
    return out.str();
}

// "<kind><qualifier> <details>", as the test reads it.
std::string describe(Record::Term const& term)
{
    // Indexed by the term's kind, so the order must match the values kind() returns. A kind added
    // in the middle would shift the names behind it, and one added at the end without a name here
    // would read past the array.
    static char const* const kinds[] = {"a", "mx", "ptr", "ip4", "ip6", "exists", "include", "all", "redirect", "exp", "unknown"};
    std::ostringstream out;
    out << kinds[term.kind()];
    // Finds the common mechanism part of whichever type the term holds; modifiers have none and
    // give null. The pointer refers into the term itself, so it stays valid while the term does.
    if (auto const* base = std::visit(
            [](auto const& value) -> Mechanism::Base const* {
                // The choice has to be made at compile time, because for a modifier the address of
                // the value does not convert to the return type and a plain if would not compile.
                if constexpr (std::is_base_of_v<Mechanism::Base, std::decay_t<decltype(value)>>) return &value;
                else return nullptr;
            },
            term.value());
        base != nullptr && base->qualifier() != 0) {
        // A qualifier of 0 means none was written. So "+ptr" is printed as "ptr+" and "ptr" as
        // "ptr", which keeps a written plus apart from the implied one.
        out << base->qualifier();
    }
    // Adds the details by the type actually held, independently of the kind printed above; a term
    // whose kind and type disagree would therefore show in the output. The mechanism all and
    // unknown modifiers match no branch and get no details.
    Record::Term::Value const& value = term.value();
    if (auto const* a = std::get_if<Mechanism::A>(&value)) target(out, *a);
    else if (auto const* mx = std::get_if<Mechanism::Mx>(&value)) target(out, *mx);
    else if (auto const* ptr = std::get_if<Mechanism::Ptr>(&value)) {
        // Handled apart from a and mx because ptr takes no length: "ptr:example.com/24" is a
        // syntax error.
        if (ptr->spec()) out << ' ' << covered(*ptr->spec());
    } else if (auto const* ip4 = std::get_if<Mechanism::Ip<Cidr::Ip4, 4>>(&value)) {
        out << ' ' << ip4->address();
        if (ip4->cidr()) out << '/' << ip4->cidr()->length();
    } else if (auto const* ip6 = std::get_if<Mechanism::Ip<Cidr::Ip6, 6>>(&value)) {
        out << ' ' << ip6->address();
        if (ip6->cidr()) out << '/' << ip6->cidr()->length();
    } else if (auto const* exists = std::get_if<Mechanism::Exists>(&value)) out << ' ' << covered(exists->spec());
    else if (auto const* include = std::get_if<Mechanism::Include>(&value)) out << ' ' << covered(include->spec());
    else if (auto const* redirect = std::get_if<Modifier::Redirect>(&value)) out << ' ' << covered(redirect->spec());
    else if (auto const* exp = std::get_if<Modifier::Exp>(&value)) out << ' ' << covered(exp->spec());
    return out.str();
}

// The terms joined with " | " and the mechanism count, or "error: <text>".
std::string parse(std::string const& text)
{
    try {
        // Pointer and size are passed separately so that a zero byte inside the record reaches the
        // parser instead of ending the text. Parsing happens in the constructor, which is where
        // syntax errors are thrown.
        Record::Terms terms(text.data(), text.size());
        std::string out;
        // The separator goes in front of a term once there is text, so an empty record yields just
        // " (0)".
        for (Record::Term const& term : terms.terms()) out += (out.empty() ? "" : " | ") + describe(term);
        // The count covers mechanisms and leaves modifiers out: a record of exp, a, redirect and
        // mx has four terms and ends in "(2)".
        return out + " (" + std::to_string(terms.mechanisms()) + ")";
    } catch (std::runtime_error const& error) {
        // Returning the message as text lets good and bad records be compared in the same way. An
        // exception of another type is not caught here and fails the test.
        return std::string("error: ") + error.what();
    }
}

TEST(SpfParser, RecordsAndTheirTerms)
{
    struct Case {
        std::string text, expected;
    } const cases[] = {
        {"", " (0)"},
        {"   ", " (0)"},
        {"-ALL", "all- (1)"},
        {"Include:_spf.example.com ~all", "include _spf.example.com | all~ (2)"},
        // Modifiers go behind the mechanisms, each group in record order.
        {"redirect=_spf.example.com ip4:192.0.2.0/24", "ip4 192.0.2.0/24 | redirect _spf.example.com (1)"},
        {"exp=explain.example.com a redirect=other.example mx", "a | mx | exp explain.example.com | redirect other.example (2)"},
        {"a/24 mx//64", "a /24 | mx //64 (2)"},
        {"a:example.com/24//64", "a example.com /24//64 (1)"},
        {"?mx:example.com//0", "mx? example.com //0 (1)"},
        {"a:example.com/0 a//128", "a example.com /0 | a //128 (2)"},
        {"+ptr ptr:example.org", "ptr+ | ptr example.org (2)"},
        {"ip6:2001:db8::/32 ip6:2001:db8::1", "ip6 2001:db8::/32 | ip6 2001:db8::1 (2)"},
        {"ip4:192.0.2.1", "ip4 192.0.2.1 (1)"},
        {"exists:%{ir}.%{l1r+-}._spf.%{d}", "exists %{ir}.%{l1r+-}._spf.%{d} (1)"},
        // Upper-case macro letters are valid (they URL-escape).
        {"exists:%{i}.%{D}", "exists %{i}.%{D} (1)"},
        {"a:example.com.", "a example.com. (1)"},
        // Names only count when an allowed character follows them.
        {"allow=1 abc=1 ip4x=2", "unknown | unknown | unknown (0)"},
        {"moo.cow-far_out=man:dog/cat", "unknown (0)"},
        {"foo=%{S}%%%_%-", "unknown (0)"},
        {"a\tmx\r\n\n-all", "a | mx | all- (3)"},
    };
    // Names match in any case, so "-ALL" is all. Spaces, tabs and line ends separate terms, and
    // several in a row count as one gap. In "a:example.com/24//64" the domain-spec stops at
    // ".com", and the rest is read as both lengths.
    for (Case const& c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.text;
}

TEST(SpfParser, EverySyntaxErrorByName)
{
    struct Case {
        // The text is a std::string because of the last case: built with its length of 11 it keeps
        // the zero byte, where a plain literal would end at "a -all" and parse well. The literals
        // with \x01 and \x7f are split because the letter behind is itself a hex digit and would
        // be taken into the escape.
        std::string text, error;
    } const cases[] = {
        {"redirect=a.example redirect=b.example", "more than one redirect"},
        {"exp=a.example exp=b.example", "more than one exp"},
        {"a:example.com/24/64", "trailing bytes in mechanism a"},
        {"mx:example.com/24/64", "trailing bytes in mechanism mx"},
        {"ptr:example.com/24", "trailing bytes in mechanism ptr"},
        {"ip4", "mechanism ip4 with no value"},
        {"ip6", "mechanism ip6 with no value"},
        {"ip4:2001:db8::1", "syntax error in ip address"},
        {"ip6:192.0.2.1", "syntax error in ip address"},
        {"ip4:192.0.2", "syntax error in ip address"},
        {"ip4:example.com", "invalid IP address supplied"},
        {"ip4:192.0.2.1/01", "trailing characters behind ip4/ip6 mechanism"},
        {"ip6:2001:db8::/64x", "trailing characters behind ip4/ip6 mechanism"},
        {"exists", "value missing for mechanism exists"},
        {"exists:example.com/24", "trailing bytes in mechanism exists"},
        // The last macro does not parse, so the first one ends the domain-spec.
        {"exists:%{i}.%{x}", "trailing bytes in mechanism exists"},
        {"include", "value missing for mechanism include"},
        {"include:example.com/24", "trailing bytes in mechanism include"},
        {"all:example.com", "mechanism all cannot have parameters"},
        {"+redirect=a.example", "modifiers with a qualifier are not allowed"},
        {"-", "modifiers with a qualifier are not allowed"},
        {"redirect", "value missing for modifier redirect"},
        {"redirect=example.com/24", "trailing bytes in modifier redirect"},
        {"exp", "value missing for modifier exp"},
        {"exp=example.com/24", "trailing bytes in modifier exp"},
        {"foo", "missing '=' for unknown modifier"},
        {"=foo", "missing '=' for unknown modifier"},
        {"1foo=bar", "unknown-modifier does not start with alpha"},
        {"f@o=bar", "syntax error in modifier name"},
        {"foo=a\x01" "b", "non-printable character in macro"},
        {"a:ex\x7f" "ample.com", "non-printable character in macro"},
        {"a:example.com:80", "invalid dual-cidr-length"},
        {"ip4:192.0.2.1/", "invalid ipv4-cidr-length"},
        {"ip4:192.0.2.1/33", "illegal ipv4-cidr-length"},
        {"ip6:2001:db8::/x", "invalid ipv6-cidr-length"},
        {"ip6:2001:db8::/129", "illegal ipv6-cidr-length"},
        {"a//129", "illegal ipv6-cidr-length"},
        {"a:example.com/24//", "invalid ipv6-cidr-length"},
        {"a:", "no end-marker for domain"},
        // "%%" then "{d}": the macro that would end the domain-spec is taken.
        {"a:ab%%{d}", "no end-marker for domain"},
        {"ip6:::ffff:192.0.2.1", "syntax error in ip address"},
        {"ip6:fe80::1%eth0", "syntax error in ip address"},
        {"a:123.456", "no end-marker for domain"},
        {"a:example.-com", "no end-marker for domain"},
        {"a:example.com-", "no end-marker for domain"},
        {"foo=%x", "invalid opening bracket for macro"},
        {"foo=%{d", "macro closing bracket missing"},
        {"foo=%{x", "macro closing bracket missing"},
        {"foo=%{}", "macro letter missing"},
        {"foo=%{x}", "unrecognized macro"},
        {"foo=%{c}", "unrecognized macro"},
        {"foo=%{d0}", "digit transformer out of range"},
        {"foo=%{d129}", "digit transformer out of range"},
        {"foo=%{d99999999999999999999999}", "digit transformer out of range"},
        {"foo=%{d2x}", "invalid macro expand"},
        {"foo=%{d2r.x}", "invalid macro expand"},
        {std::string("a -all\0+all", 11), "non-printable character in record"},
    };
    // The whole text is compared, so a record refused for the wrong reason fails too. What follows
    // a domain-spec decides the message: in "a:example.com:80" the spec ends at ".com" and ":80"
    // is no valid length, while in "a:example.com/24/64" the first length is accepted and "/64" is
    // left over.
    for (Case const& c : cases) EXPECT_EQ(parse(c.text), "error: " + c.error) << c.text;
}

TEST(SpfParser, DomainSpecEnds)
{
    struct Case {
        char const* text;
        // Smaller than the text when the parser stops early: "%{d}.123" gives 4, because a last
        // label made of digits alone cannot end a domain-spec, whereas "1-2" with its hyphen can.
        size_t size;         // characters the domain-spec covers
        char const* end;     // the domain-end's text
        // The macro that serves as the end is not counted. "%{d}%{i}" therefore has one, and
        // "%{d}.123", whose single macro is the end, has none.
        size_t expands;      // macro-expands before the end
    } const cases[] = {
        {"_spf.example.com", 16, ".com", 0},
        // '%' and '_' start labels with no letter: the last macro ends it.
        {"%{i}._spf.%{d}", 14, "%{d}", 1},
        {"example.com/24", 11, ".com", 0},
        // The last dot has nothing after it: the trailing dot joins ".com".
        {"example.com.", 12, ".com.", 0},
        {"%{d2}.trusted-domains.example.net", 33, ".net", 1},
        {"foo.x-1", 7, ".x-1", 0},
        {"mail.1-2", 8, ".1-2", 0},
        {"%{d}.123", 4, "%{d}", 0},
        // "%%" is a macro-expand too.
        {"a.%{l}.%%", 9, "%%", 1},
        {"%{d}%{i}", 8, "%{i}", 1},
    };
    for (Case const& c : cases) {
        // Text behind the domain-spec is no error at this level; the constructor stops there. In a
        // record it is the mechanism or modifier that refuses the leftover.
        Domain::Spec spec(c.text);
        EXPECT_EQ(spec.size(), c.size) << c.text;
        // Built from position and size, since the end is not terminated by itself: for
        // "example.com/24" the text would otherwise run on into "/24".
        EXPECT_EQ(std::string(spec.end().position(), spec.end().size()), c.end) << c.text;
        EXPECT_EQ(spec.string().expands().size(), c.expands) << c.text;
    }
}

TEST(SpfParser, MacroExpands)
{
    struct Case {
        char const* text;
        size_t size;
        // Stored in lower case; escaped tells whether it was written in upper case, so "%{S}"
        // gives 's' and true. The short escapes "%%", "%_" and "%-" use their second character as
        // the letter.
        char letter;
        // Zero means no count was written. It cannot be mistaken for a written one, because
        // "%{d0}" is refused as out of range.
        size_t digits;
        bool reverse;
        // How many delimiter characters are listed, not which: "%{l1r+-}" has two and
        // "%{o.-+,/_=}" has all seven. Zero means none was written.
        size_t delimiters;
        bool escaped;
    } const cases[] = {
        {"%%", 2, '%', 0, false, 0, false},
        {"%_", 2, '_', 0, false, 0, false},
        {"%-", 2, '-', 0, false, 0, false},
        {"%{d}", 4, 'd', 0, false, 0, false},
        {"%{ir}", 5, 'i', 0, true, 0, false},
        {"%{l1r+-}", 8, 'l', 1, true, 2, false},
        {"%{d128}", 7, 'd', 128, false, 0, false},
        {"%{S}", 4, 's', 0, false, 0, true},
        {"%{dR}", 5, 'd', 0, true, 0, false},
        {"%{o.-+,/_=}tail", 11, 'o', 0, false, 7, false},
    };
    for (Case const& c : cases) {
        Macro::Expand expand(c.text, false);
        // The macro ends at its closing bracket, whatever follows. For "%{o.-+,/_=}tail" that is 2
        // + 1 + 7 + 1 = 11 characters, and "tail" is left alone.
        EXPECT_EQ(expand.size(), c.size) << c.text;
        EXPECT_EQ(expand.letter(), c.letter) << c.text;
        EXPECT_EQ(expand.digits(), c.digits) << c.text;
        EXPECT_EQ(expand.reverse(), c.reverse) << c.text;
        EXPECT_EQ(expand.delimiters(), c.delimiters) << c.text;
        EXPECT_EQ(expand.escaped(), c.escaped) << c.text;
        // valid() has to agree with the constructor, which has just accepted the same text with
        // the same flag.
        EXPECT_TRUE(Macro::Expand::valid(c.text, false)) << c.text;
    }
    // The letters of explanations only where asked for.
    EXPECT_NO_THROW(Macro::Expand("%{t}", true));
    // The same text was accepted above with true, so the flag alone makes the difference. valid()
    // answers false where the constructor would throw.
    EXPECT_FALSE(Macro::Expand::valid("%{t}", false));
}

} // namespace
