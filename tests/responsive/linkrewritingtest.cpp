// Link-rewriting rules: which links a rule selects (host, whole address,
// path; substring, wildcard, exact and regular-expression tests), what it
// adds (parameters in name order, replacing earlier ones; a new scheme),
// how "unique" and "last" steer the list, which addresses are never
// touched, and the walk over the links of raw HTML, inside Outlook
// conditional comments too.

#include "html/document.h"
#include "karvolin/data.h"
#include "karvolin/variantvalue.h"
#include "responsive/domdocumentwrapper.h"
#include "responsive/link.h"
#include "responsive/linksettings.h"
#include "responsive/myhtmldocumentwrapper.h"
#include "responsive/myhtmlfragmentwrapper.h"
#include "responsive/nodewrapper.h"
#include "responsive/wrappedlinkmodifier.h"
#include "support.h"
#include "toolbox/budget.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Quillmere::Responsive;
using Quillmere::JSON::Value;
using Quillmere::Toolbox::Budget;
using ResponsiveTest::json;

namespace {

// A link that records what is written to it.
class RecordingLink : public LinkImpl {
public:
    explicit RecordingLink(std::optional<std::string> address) : _address(std::move(address)) {}
    char const* url() const override { return _address ? _address->c_str() : nullptr; }
    void url(char const* value) override
    {
        _address = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
        ++writes;
    }
    char const* attribute(char const*) const override { return nullptr; }
    void attribute(char const*, char const*) override { ++writes; }
    void removeAttribute(char const*) override { ++writes; }
    void attributes(std::function<void(char const*, char const*)> const&) const override {}

    unsigned writes = 0;

private:
    std::optional<std::string> _address;
};

Karvolin::Data recipient()
{
    Karvolin::Data data;
    data.assign("name", Karvolin::VariantValue("Ann Lee"));
    return data;
}

// The address after the rules of `links` (a JSON array text) ran over
// `address`; "(unchanged)" when nothing was written.
std::string rewrite(LinkSettings const& rules, char const* address)
{
    RecordingLink impl(address != nullptr ? std::optional<std::string>(address) : std::nullopt);
    Link link(&impl, "label");
    rules.replaceLink(link);
    if (impl.writes == 0) return "(unchanged)";
    return impl.url() != nullptr ? impl.url() : "(null)";
}

std::string rewrite(char const* links, char const* address)
{
    return rewrite(LinkSettings(Version(28), json(links)), address);
}

struct Case {
    char const* links;
    char const* address;
    char const* expected;
};

void check(std::vector<Case> const& cases)
{
    for (Case const& test : cases)
        EXPECT_EQ(rewrite(test.links, test.address), test.expected) << test.links << " on " << test.address;
}

} // namespace

TEST(LinkRewriting, ParametersAreAddedInNameOrderAndReplaceEarlierOnes)
{
    check({
        // Byte order of the names, not the order of the object.
        {R"([{"params":{"b":"2","a":"1","B":"0"}}])", "http://shop.example/p?x=0",
         "http://shop.example/p?x=0&B=0&a=1&b=2"},
        // Every occurrence goes; the others keep their order; the new one is last.
        {R"([{"params":{"utm":"new"}}])", "http://a.example/?utm=1&k=v&utm=2&z=9", "http://a.example/?k=v&z=9&utm=new"},
        // Values are decoded when added and encoded when written: a blank
        // becomes "+", "&" "%26", "%41" is the letter A, a lone "%" stays and
        // is written "%25".
        {R"([{"params":{"q":"a b&c","r":"%41","s":"100%"}}])", "http://a.example",
         "http://a.example/?q=a+b%26c&r=A&s=100%25"},
        // Fragment, port, user and path stay where they are.
        {R"([{"params":{"p":"1"}}])", "https://u:pw@A.Example:8443/x/y?z=1#frag",
         "https://u:pw@a.example:8443/x/y?z=1&p=1#frag"},
        // A value that is no text is a template with an empty source.
        {R"([{"params":{"n":5}}])", "http://a.example/", "http://a.example/?n="},
    });
}

TEST(LinkRewriting, ConditionsSelectByHostAddressOrPath)
{
    char const* const host = "http://www.shop.example/cart?id=7";
    char const* const path = "http://other.example/shop/cart";
    std::string const added = "?t=1";
    struct Selection {
        char const* conditions;
        bool onHost;
        bool onPath;
    };
    Selection const selections[] = {
        {R"("contains":"shop")", true, false},
        {R"("url":{"contains":"shop"})", true, true},
        {R"("path":{"contains":"shop"})", false, true},
        {R"("domain":{"contains":"shop"})", true, false},
        // A condition that is no object sets none.
        {R"("domain":"nomatch.example")", true, true},
        {R"("url":null)", true, true},
        // "contains" is case-sensitive.
        {R"("contains":"SHOP")", false, false},
        // Wildcards match the whole text, and "*" crosses "/".
        {R"("match":"*.example")", true, true},
        {R"("match":"shop")", false, false},
        {R"("path":{"match":"shop/*"})", false, true},
        {R"("url":{"match":"http://*/cart*"})", true, true},
        {R"("equals":"www.shop.example")", true, false},
        {R"("path":{"equals":"cart"})", true, false},
        // Regular expressions match the whole text, ignoring case.
        {R"("regex":"WWW\\..*")", true, false},
        {R"("regex":"shop")", false, false},
        {R"("path":{"regex":"SHOP/.+"})", false, true},
        // Every condition present must hold.
        {R"("contains":"shop","path":{"contains":"shop"})", false, false},
        {R"("contains":"example","path":{"equals":"shop/cart"},"url":{"contains":"other"})", false, true},
    };
    for (Selection const& test : selections) {
        std::string const links = std::string(R"([{"params":{"t":"1"},)") + test.conditions + "}]";
        EXPECT_EQ(rewrite(links.c_str(), host), test.onHost ? std::string(host) + "&t=1" : "(unchanged)")
            << test.conditions;
        EXPECT_EQ(rewrite(links.c_str(), path), test.onPath ? std::string(path) + added : "(unchanged)")
            << test.conditions;
    }

    check({
        // The host is tested lower-cased and without its port.
        {R"([{"domain":{"equals":"a.example"},"params":{"p":"1"}}])", "http://A.EXAMPLE:8080/x",
         "http://a.example:8080/x?p=1"},
        // A condition value that is no text is tested as its JSON text.
        {R"([{"path":{"equals":5},"params":{"p":"1"}}])", "http://a.example/5", "http://a.example/5?p=1"},
        // The whole address is tested as the earlier rules left it.
        {R"([{"params":{"a":"1"}},{"url":{"contains":"a=1"},"params":{"b":"2"}}])", "http://a.example/",
         "http://a.example/?a=1&b=2"},
    });
}

TEST(LinkRewriting, RegularExpressionThatDoesNotCompileMatchesNothing)
{
    // Rewriting every link because one expression is broken would tag mail
    // that the rule's author meant to leave alone.
    LinkSettings const rules(Version(28), json(R"([
        {"regex":"(unclosed","params":{"a":"1"}},
        {"path":{"regex":"[z-a]"},"params":{"b":"2"}},
        {"contains":"example","params":{"c":"3"}}])"));
    EXPECT_EQ(rewrite(rules, "http://x.example/p"), "http://x.example/p?c=3");

    std::vector<std::string> const problems = rules.problems();
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[0].rfind("link rule 1: invalid regular expression \"(unclosed\" in the rule", 0), 0u)
        << problems[0];
    EXPECT_EQ(problems[1].rfind("link rule 2: invalid regular expression \"[z-a]\" in \"path\"", 0), 0u) << problems[1];
    EXPECT_TRUE(LinkSettings(Version(28), json(R"([{"regex":"a.*"}])")).problems().empty());
}

TEST(LinkRewriting, RegularExpressionOverItsComplexityLimitDeclines)
{
    // Nested quantifiers over a host that almost matches would try 2^60
    // ways: the library stops at its limit, and the rule counts as not
    // matching.
    std::string const address = "http://" + std::string(60, 'a') + ".example/";
    LinkSettings const rules(Version(28), json(R"([{"regex":"(a+)+b","params":{"x":"1"}}])"));
    EXPECT_EQ(rewrite(rules, address.c_str()), "(unchanged)");
}

TEST(LinkRewriting, RegularExpressionWorkIsBoundedAndCharged)
{
    // The path is matched whole: five repeats share 5,000 letters in some
    // 5,000^5 / 120 ways, and with a pattern of 4 KB Boost's own limit lets
    // it try 5,000 * 4,000^2 of them (minutes). The call stops at its own
    // bound: no match.
    std::string const pattern = "(?#" + std::string(3980, 'x') + ")a*a*a*a*a*b";
    std::string const address = "http://a.example/" + std::string(5000, 'a');
    std::string const rule = R"([{"path":{"regex":")" + pattern + R"("},"params":{"x":"1"}}])";
    // Read before any budget is in force, as the service reads a document.
    LinkSettings const rules(Version(28), json(rule.c_str()));
    {
        Budget budget(Budget::Limits{.steps = 10000000});
        Budget::Scope const scope(&budget);
        EXPECT_EQ(rewrite(rules, address.c_str()), "(unchanged)");
        EXPECT_FALSE(budget.exceeded()) << budget.problem();
    }
    // The matching and the compiling count against the request's steps.
    {
        Budget budget(Budget::Limits{.steps = 100000});
        Budget::Scope const scope(&budget);
        EXPECT_EQ(rewrite(rules, address.c_str()), "(unchanged)");
        EXPECT_EQ(budget.problem(), "Request budget: more than 100000 template steps");
    }
    std::string slow;
    while (slow.size() < 4000) slow += "a?";
    LinkSettings const compiled(Version(28), json((R"([{"regex":")" + slow + R"(","params":{"x":"1"}}])").c_str()));
    {
        Budget budget(Budget::Limits{.steps = 100000});
        Budget::Scope const scope(&budget);
        EXPECT_TRUE(compiled.problems().empty());
        EXPECT_EQ(budget.problem(), "Request budget: more than 100000 template steps");
    }

    // A pattern past the length bound is one that does not compile.
    std::string const longer = "(?#" + std::string(4096, 'x') + ")";
    LinkSettings const refused(Version(28), json((R"([{"regex":")" + longer + R"(","params":{"x":"1"}}])").c_str()));
    EXPECT_EQ(rewrite(refused, "http://a.example/"), "(unchanged)");
    ASSERT_EQ(refused.problems().size(), 1u);
    EXPECT_EQ(refused.problems()[0], "link rule 1: invalid regular expression \"" + longer +
                                         "\" in the rule: Regular expression longer than 4096 bytes");
}

TEST(LinkRewriting, UniqueAndLastSteerTheList)
{
    char const* const address = "http://a.example/";
    check({
        {R"([{"params":{"a":"1"}},{"unique":true,"params":{"b":"2"}}])", address, "http://a.example/?a=1"},
        {R"([{"unique":true,"params":{"a":"1"}},{"params":{"b":"2"}}])", address, "http://a.example/?a=1&b=2"},
        // A unique rule still applies when the earlier rules did not.
        {R"([{"contains":"zzz","params":{"a":"1"}},{"unique":true,"params":{"b":"2"}}])", address,
         "http://a.example/?b=2"},
        // Only the boolean true makes a rule unique.
        {R"([{"params":{"a":"1"}},{"unique":"false","params":{"b":"2"}}])", address, "http://a.example/?a=1&b=2"},
        {R"([{"params":{"a":"1"}},{"unique":"true","params":{"b":"2"}}])", address, "http://a.example/?a=1&b=2"},
        {R"([{"params":{"a":"1"}},{"unique":1,"params":{"b":"2"}}])", address, "http://a.example/?a=1&b=2"},
        {R"([{"params":{"a":"1"}},{"unique":false,"params":{"b":"2"}}])", address, "http://a.example/?a=1&b=2"},

        {R"([{"last":true,"params":{"a":"1"}},{"params":{"b":"2"}}])", address, "http://a.example/?a=1"},
        // A rule whose conditions fail does not stop the list.
        {R"([{"last":true,"contains":"zzz","params":{"a":"1"}},{"params":{"b":"2"}}])", address,
         "http://a.example/?b=2"},
        // "last" is truthy for every string, and for numbers whose integer
        // part is not 0.
        {R"([{"last":"false","params":{"a":"1"}},{"params":{"b":"2"}}])", address, "http://a.example/?a=1"},
        {R"([{"last":-2,"params":{"a":"1"}},{"params":{"b":"2"}}])", address, "http://a.example/?a=1"},
        {R"([{"last":0.5,"params":{"a":"1"}},{"params":{"b":"2"}}])", address, "http://a.example/?a=1&b=2"},
        {R"([{"last":null,"params":{"a":"1"}},{"params":{"b":"2"}}])", address, "http://a.example/?a=1&b=2"},
    });
}

TEST(LinkRewriting, ProtocolReplacesTheSchemeAsWritten)
{
    check({
        {R"([{"protocol":"https"}])", "http://a.example/x", "https://a.example/x"},
        {R"([{"protocol":"HTTPS","params":{"p":"1"}}])", "http://a.example/x", "HTTPS://a.example/x?p=1"},
        {R"([{"contains":"zzz","protocol":"https"}])", "http://a.example/x", "(unchanged)"},
        {R"([{"protocol":null}])", "http://a.example/x", "http://a.example/x"},
        // A later rule tests the address with the new scheme.
        {R"([{"protocol":"https"},{"url":{"match":"https:*"},"params":{"s":"1"}}])", "http://a.example/",
         "https://a.example/?s=1"},
    });
}

TEST(LinkRewriting, OtherAddressesAreNeverTouched)
{
    char const* const everything = R"([{"params":{"a":"1"},"protocol":"https"}])";
    for (char const* address : {"mailto:ann@example.com", "tel:+4712345678", "javascript:alert(1)", "/relative/path",
                                "shop.example/x", "ftp://a.example/", "", "HTTP:/a.example/", "http://a.example:70000/",
                                "http://a.example:0/"}) {
        EXPECT_EQ(rewrite(everything, address), "(unchanged)") << address;
    }
    EXPECT_EQ(rewrite(everything, nullptr), "(unchanged)");
}

TEST(LinkRewriting, RuleListsAndNormalForm)
{
    check({
        // A rule with nothing to add writes the address in normal form.
        {"[{}]", "HTTP://WWW.Example.COM/A b?Q=%7e", "http://www.example.com/A%20b?Q=~"},
        {"[5]", "http://a.example:80/", "http://a.example:80"},
        // No rules: nothing is written.
        {"[]", "HTTP://A.EXAMPLE/", "(unchanged)"},
        // "links" must be an array: anything else gives no rules.
        {R"({"a":{},"b":{}})", "HTTP://A.EXAMPLE/", "(unchanged)"},
        {R"("rules")", "HTTP://A.EXAMPLE/", "(unchanged)"},
        {"null", "HTTP://A.EXAMPLE/", "(unchanged)"},
    });
    EXPECT_EQ(LinkSettings(Version(28), json(R"({"a":{},"b":{}})")).rules().size(), 0u);
}

TEST(LinkRewriting, ParameterTemplatesRenderOnlyForTheRecipient)
{
    Karvolin::Data const data = recipient();
    for (uint64_t version : {22u, 28u}) {
        // Both template syntaxes write a variable this way.
        LinkSettings const block(Version(version), json(R"([{"params":{"who":"{$name}"}}])"));
        // Block rules are used as read: the template source, encoded.
        EXPECT_EQ(rewrite(block, "http://a.example/"), "http://a.example/?who=%7b%24name%7d") << version;
        // Document rules are bound to the recipient.
        LinkSettings const document(block, &data);
        EXPECT_EQ(rewrite(document, "http://a.example/"), "http://a.example/?who=Ann+Lee") << version;
        // The copy shares the rules; the original stays unbound.
        EXPECT_EQ(rewrite(block, "http://a.example/"), "http://a.example/?who=%7b%24name%7d") << version;
    }

    // A template that does not compile contributes its source text, and
    // compiling says so (or throws when strict).
    LinkSettings const broken(Version(28), json(R"([{"params":{"who":"{$name"}}])"));
    LinkSettings const bound(broken, &data);
    EXPECT_EQ(rewrite(bound, "http://a.example/"), "http://a.example/?who=%7b%24name");
    EXPECT_FALSE(bound.compile(true));
    EXPECT_THROW(bound.compile(false), std::runtime_error);
    EXPECT_TRUE(LinkSettings(Version(28), json(R"([{"params":{"who":"{$name}"}}])")).compile(false));
}

namespace {

// A modifier that sees every link it is offered.
class Recorder : public LinkModifier {
public:
    void replaceLink(Link& link) override { labels.push_back(std::string(link.url()) + "|" + link.label()); }
    std::vector<std::string> labels;
};

std::shared_ptr<HyperText::DocumentWrapper> libxml2(std::string const& text)
{
    Quillmere::Html::Dom::Document document(text.data(), text.size(), "utf-8", false);
    if (document.doc() == nullptr) return nullptr;
    return std::make_shared<HyperText::DomDocumentWrapper>(std::move(document));
}

std::shared_ptr<HyperText::DocumentWrapper> editor(std::string const& text)
{
    return std::make_shared<HyperText::MyHtmlDocumentWrapper>(text);
}

// Runs the link step and then the comment step over `wrapper`, as the raw
// HTML owners do; answers the number of changed links.
unsigned walk(HyperText::DocumentWrapper& wrapper, LinkModifier& modifier, WrappedLinkModifier::Wrap const& wrap)
{
    WrappedLinkModifier wrapped(modifier);
    wrapper.traverse([&wrapped](HyperText::NodeWrapper& node) { return wrapped(node); });
    wrapper.traverse([&](HyperText::NodeWrapper& node) { return wrapped.comment(node, wrap); });
    return wrapped.changed();
}

} // namespace

TEST(LinkRewritingInHtml, OffersEveryRewritableAnchorWithItsText)
{
    std::string const html = R"(<p><a href="http://a.example/x">Go <b>now</b></a> <a href="#top">top</a> <a>none</a> )"
                             R"(<a href="mailto:x@y.example">mail</a> <area href="http://b.example/"></p>)";
    Recorder libxml2Seen;
    WrappedLinkModifier first(libxml2Seen);
    libxml2(html)->traverse([&first](HyperText::NodeWrapper& node) { return first(node); });
    // The libxml2 back end gives the element's text as label.
    EXPECT_EQ(libxml2Seen.labels, (std::vector<std::string>{"http://a.example/x|Go now"}));
    EXPECT_EQ(first.changed(), 0u);

    Recorder editorSeen;
    WrappedLinkModifier second(editorSeen);
    editor(html)->traverse([&second](HyperText::NodeWrapper& node) { return second(node); });
    // The source-preserving back end has no text for an element.
    EXPECT_EQ(editorSeen.labels, (std::vector<std::string>{"http://a.example/x|"}));
}

TEST(LinkRewritingInHtml, RewritesLinksInsideConditionalComments)
{
    LinkSettings const rules(Version(28), json(R"([{"contains":"a.example","params":{"t":"1"}}])"));
    LinkSettings modifier(rules);

    // Only the link inside the comment matches: the comment's inside is
    // written anew, every other byte stays.
    std::string const source =
        "<table><tr><td><!--[if mso]><v:rect><a href=\"http://a.example/o\">Outlook</a></v:rect><![endif]-->"
        "<A HREF='http://b.example/'>web</A></td></tr></table>";
    auto const document = editor(source);
    EXPECT_EQ(walk(*document, modifier, editor), 1u);
    std::string const result = document->html();
    std::string const before = "<table><tr><td><!--[if mso]>";
    std::string const after = "<![endif]--><A HREF='http://b.example/'>web</A></td></tr></table>";
    ASSERT_EQ(result.rfind(before, 0), 0u) << result;
    ASSERT_GE(result.size(), before.size() + after.size());
    EXPECT_EQ(result.substr(result.size() - after.size()), after) << result;
    std::string const inside = result.substr(before.size(), result.size() - before.size() - after.size());
    EXPECT_NE(inside.find(R"(href="http://a.example/o?t=1")"), std::string::npos) << inside;
    EXPECT_NE(inside.find(">Outlook</a>"), std::string::npos) << inside;

    // The same on the libxml2 back end, inside an element so that the
    // comment is written out.
    auto const tree = libxml2("<div><!--[if gte mso 9]><a href=\"http://a.example/\">o</a><![endif]--></div>");
    EXPECT_EQ(walk(*tree, modifier, libxml2), 1u);
    EXPECT_EQ(tree->html(), "<div><!--[if gte mso 9]><a href=\"http://a.example/?t=1\">o</a><![endif]--></div>");
}

TEST(LinkRewritingInHtml, CommentsWithoutBothMarkersOrUnparsableInsidesStay)
{
    LinkSettings modifier(Version(28), json(R"([{"params":{"t":"1"}}])"));
    for (char const* comment : {"<!-- <a href=\"http://a.example/\">x</a> -->",
                                "<!--<a href=\"http://a.example/\">x</a><![endif]-->",
                                "<!--[if mso]><a href=\"http://a.example/\">x</a>-->"}) {
        std::string const source = std::string("<p>") + comment + "</p>";
        auto const document = editor(source);
        EXPECT_EQ(walk(*document, modifier, editor), 0u) << comment;
        EXPECT_EQ(document->html(), source);
    }

    // An inside that the back end cannot parse keeps its text.
    std::string const source = "<p><!--[if mso]><a href=\"http://a.example/\">x</a><![endif]--></p>";
    auto const document = editor(source);
    EXPECT_EQ(walk(*document, modifier, [](std::string const&) { return nullptr; }), 0u);
    EXPECT_EQ(document->html(), source);
}

TEST(LinkRewritingInHtml, InsideOfAConditionalComment)
{
    struct Case {
        char const* text;
        bool conditional;
        char const* html;
    };
    Case const cases[] = {
        {"[if mso]><table></table><![endif]", true, "<table></table>"},
        // The last "]>" before the close marker ends the condition.
        {"[if mso]><x>]><b>B</b><![endif]", true, "<b>B</b>"},
        // A "]>" after the close marker is not the condition's.
        {"<b>B</b><![endif]>", true, "<b>B</b>"},
        {"[if mso]><b>1</b><![endif]--><![endif]", true, "<b>1</b>"},
        {"[if mso]>", false, ""},
        {"<![endif]", false, ""},
        {"plain", false, ""},
    };
    for (Case const& test : cases) {
        std::string html = "unset";
        EXPECT_EQ(WrappedLinkModifier::inside(test.text, html), test.conditional) << test.text;
        if (test.conditional) {
            EXPECT_EQ(html, test.html) << test.text;
        }
    }
}
