// Hostile link settings: rule lists, link objects and addresses made from
// valid ones by truncating, flipping bits, splicing and swapping values,
// and raw HTML with conditional comments cut apart. Rewriting never throws
// and never leaves a link without an address; link objects always write an
// element and answer a JSON object.

#include "html/document.h"
#include "html/element.h"
#include "json/parsed.h"
#include "karvolin/data.h"
#include "karvolin/variantvalue.h"
#include "responsive/containerlink.h"
#include "responsive/domdocumentwrapper.h"
#include "responsive/link.h"
#include "responsive/linkcontainer.h"
#include "responsive/linksettings.h"
#include "responsive/myhtmlfragmentwrapper.h"
#include "responsive/nodewrapper.h"
#include "responsive/wrappedlinkmodifier.h"
#include "support.h"

#include "support/mutator.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using Glimmerant::Testing::Mutator;
using namespace Quillmere::Responsive;
using Quillmere::JSON::Parsed;
using Quillmere::JSON::Value;

namespace {

std::vector<std::string> const rules = {
    R"([{"contains":"shop","params":{"utm_source":"mail","who":"{$name}"},"unique":true},
        {"url":{"match":"http*://*/a*","regex":"^HTTPS?://.*$"},"protocol":"https","last":1}])",
    R"([{"domain":{"equals":"a.example","regex":"(a+)+b"},"path":{"contains":"x","match":"[!a]*"},"params":{"b":"2"}},
        {},{"params":{"b":null,"c":5,"d":"%","e":"a b"}},5,"x",null])",
    R"([{"regex":"(unclosed","params":{"a":"1"}},{"path":{"regex":"\\"},"unique":"false","last":0.5}])",
};

std::vector<std::string> const links = {
    R"({"url":"http://A.example/x?y=1&y=2#f","params":{"y":"3","z":null,"n":7},"title":"T {$name}",
        "css":{"color":"red"},"attributes":{"class":"c","href":"h"}})",
    R"({"href":"https://u:p@b.example:8080/{$name}","params":[1,2],"attributes":{"n":{"a":1}}})",
    R"("mailto:ann@example.com")",
};

std::vector<std::string> const addresses = {
    "http://www.shop.example/a/b?x=1&x=2&y=%41#top",
    "HTTPS://user:pw@A.Example:443/a b?q=a+b",
    "http://a.example",
    "mailto:ann@example.com",
    "http://a.example:65535/%zz?%=&=%",
};

Mutator::Classes const classes = {
    {"true", "false", "null", "0", "1", "0.5", "-1", "\"\"", "\"false\"", "[]", "{}", "9223372036854775807"},
    {"\"contains\"", "\"match\"", "\"equals\"", "\"regex\"", "\"url\"", "\"domain\"", "\"path\"", "\"params\"",
     "\"protocol\"", "\"unique\"", "\"last\"", "\"href\"", "\"title\"", "\"attributes\"", "\"css\""},
    {"\"shop\"", "\"*\"", "\"[\"", "\"(a*)*$\"", "\"\\\\\"", "\"{$name}\"", "\"%\"", "\"http://x.example/\""},
};

std::vector<std::string> const tokens = {"{", "}", "[", "]", ",", ":", "\"params\":{", "\"url\":{", "\"path\":{",
                                         "%", "?", "#", "&", "=", "@", ":", "//", "{$"};

Karvolin::Data recipient()
{
    Karvolin::Data data;
    data.assign("name", Karvolin::VariantValue("{$name}&x=1 ä"));
    return data;
}

// A link that is nothing but an address.
class Address : public LinkImpl {
public:
    explicit Address(std::string address) : _address(std::move(address)) {}
    char const* url() const override { return _address.c_str(); }
    void url(char const* value) override { _address = value != nullptr ? value : "(null)"; }
    char const* attribute(char const*) const override { return nullptr; }
    void attribute(char const*, char const*) override {}
    void removeAttribute(char const*) override {}
    void attributes(std::function<void(char const*, char const*)> const&) const override {}
    std::string const& address() const { return _address; }

private:
    std::string _address;
};

bool parse(std::string const& text, Value& value)
{
    try {
        value = Parsed(text).value();
        return true;
    } catch (std::runtime_error const&) {
        return false;
    }
}

void rewriteAll(LinkSettings const& settings, std::vector<std::string> const& targets)
{
    for (std::string const& target : targets) {
        Address impl(target);
        Link link(&impl, nullptr);
        if (!link) continue;
        EXPECT_NO_THROW(settings.replaceLink(link));
        EXPECT_NE(impl.address(), "(null)");
        EXPECT_FALSE(impl.address().empty()) << target;
    }
}

} // namespace

TEST(LinkRobustness, MutatedRulesAndAddresses)
{
    Karvolin::Data const data = recipient();
    Mutator mutator(rules, 7, {.tokens = tokens, .classes = classes});
    Mutator mutated(addresses, 8, {.tokens = tokens});
    size_t used = 0;
    for (size_t i = 0; i < 2000; ++i) {
        std::string const text = mutator.next();
        Value json;
        if (!parse(text, json)) continue;
        ++used;
        SCOPED_TRACE(text);
        LinkSettings const read(Version(i % 2 == 0 ? 28 : 22), json);
        (void)read.problems();
        (void)read.compile(true);
        std::vector<std::string> targets = addresses;
        for (int n = 0; n < 4; ++n) targets.push_back(mutated.next());
        rewriteAll(read, targets);
        // Binding to data only every tenth time: compiling is the costly part.
        if (i % 10 == 0) rewriteAll(LinkSettings(read, &data), targets);
        if (::testing::Test::HasFailure()) return;
    }
    // Most mutations break the JSON; enough of them must still be rules.
    EXPECT_GT(used, 100u);
}

TEST(LinkRobustness, MutatedLinkObjects)
{
    Karvolin::Data const data = recipient();
    LinkSettings const settings(Version(28), Parsed(rules[0]).value());
    Mutator mutator(links, 9, {.tokens = tokens, .classes = classes});
    for (size_t i = 0; i < 2000; ++i) {
        std::string const text = mutator.next();
        Value json;
        if (!parse(text, json)) continue;
        SCOPED_TRACE(text);
        auto const read = std::make_shared<LinkContainer const>(Version(28), json, nullptr);
        auto const personal = i % 10 == 0 ? std::make_shared<LinkContainer const>(*read, &data) : read;
        EXPECT_TRUE(personal->json().isObject());
        std::string const a = ResponsiveTest::markup([&personal](Quillmere::Html::Dom::Element& parent) {
            Quillmere::Html::Dom::Element anchor(parent, "a");
            personal->readOnly().css(anchor);
            personal->attributes(anchor);
        });
        EXPECT_EQ(a.rfind("<a ", 0), 0u) << a;
        ContainerLink impl(personal);
        Link link(&impl, nullptr);
        if (link) settings.replaceLink(link);
        link.attribute("class", nullptr);
        link.removeAttribute("title");
        EXPECT_TRUE(impl.copy()->json().isObject());
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(LinkRobustness, MutatedConditionalComments)
{
    LinkSettings modifier(Version(28), Parsed(R"([{"params":{"t":"1"}}])").value());
    std::vector<std::string> const corpus = {
        "<div><!--[if mso]><table><tr><td><a href=\"http://a.example/\">x</a></td></tr></table><![endif]--></div>",
        "<p><!--[if !mso]><!-- --><a href=\"http://b.example/?q=1\">b</a><!--<![endif]--></p>",
        "<!--[if gte mso 9]><v:rect><a href='http://c.example/'><![endif]-->]><![endif]<a href=x>",
    };
    Mutator mutator(
        corpus, 10,
        {.tokens = {"<!--", "-->", "[if mso]>", "<![endif]", "]>", "<a href=\"http://d.example/\">", "</a>"}});
    auto const editor = [](std::string const& text) -> std::shared_ptr<HyperText::DocumentWrapper> {
        try {
            return std::make_shared<HyperText::MyHtmlFragmentWrapper>(text);
        } catch (std::exception const&) {
            return nullptr;
        }
    };
    auto const libxml2 = [](std::string const& text) -> std::shared_ptr<HyperText::DocumentWrapper> {
        Quillmere::Html::Dom::Document document(text.data(), text.size(), "utf-8", false);
        if (document.doc() == nullptr) return nullptr;
        return std::make_shared<HyperText::DomDocumentWrapper>(std::move(document));
    };
    for (size_t i = 0; i < 600; ++i) {
        std::string const text = mutator.next();
        SCOPED_TRACE(text);
        for (auto const& wrap : {WrappedLinkModifier::Wrap(editor), WrappedLinkModifier::Wrap(libxml2)}) {
            auto const document = wrap(text);
            if (!document) continue;
            WrappedLinkModifier wrapped(modifier);
            EXPECT_NO_THROW({
                document->traverse([&wrapped](HyperText::NodeWrapper& node) { return wrapped(node); });
                document->traverse([&](HyperText::NodeWrapper& node) { return wrapped.comment(node, wrap); });
                (void)document->html();
            });
        }
        if (::testing::Test::HasFailure()) return;
    }
}
