// The handles through which modifiers see links and images: which links are
// offered, the facades over raw HTML on both back ends, images over JSON and
// the tracking pixel, and the difference of two attribute objects.

#include "html/document.h"
#include "json/parsed.h"
#include "responsive/domdocumentwrapper.h"
#include "responsive/domimage.h"
#include "responsive/domlink.h"
#include "responsive/image.h"
#include "responsive/jsonimage.h"
#include "responsive/link.h"
#include "responsive/modifiedattributes.h"
#include "responsive/myhtmlfragmentwrapper.h"
#include "responsive/nodewrapper.h"
#include "responsive/trackingimage.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace Quillmere::Responsive;
using Quillmere::JSON::Value;
using ResponsiveTest::json;

namespace {

// A link that is nothing but an address.
class AddressOnly : public LinkImpl {
public:
    // Keeps the pointer and copies nothing, so the text must outlive the link. The string literals
    // of the case table do, and a null address is kept as null for url() to return.
    explicit AddressOnly(char const* address) : _address(address) {}
    char const* url() const override { return _address; }
    void url(char const* value) override { _address = value; }
    char const* attribute(char const*) const override { return nullptr; }
    void attribute(char const*, char const*) override {}
    void removeAttribute(char const*) override {}
    void attributes(std::function<void(char const*, char const*)> const&) const override {}

private:
    char const* _address;
};

// Both back ends over one text, the libxml2 one first.
std::vector<std::unique_ptr<HyperText::DocumentWrapper>> both(std::string const& text)
{
    // Callers loop over the result directly and pass a temporary text. Before C++23 that text is
    // already destroyed when the loop body runs, so the wrappers must not need it after
    // construction.
    std::vector<std::unique_ptr<HyperText::DocumentWrapper>> wrappers;
    wrappers.push_back(std::make_unique<HyperText::DomDocumentWrapper>(
        Quillmere::Html::Dom::Document(text.data(), text.size(), "utf-8", false)));
    wrappers.push_back(std::make_unique<HyperText::MyHtmlFragmentWrapper>(text));
    return wrappers;
}

// Calls `edit` on every element named `name`.
void each(HyperText::DocumentWrapper& wrapper, char const* name,
          std::function<void(HyperText::NodeWrapper&)> const& edit)
{
    // The null test has to come first, because std::strcmp on a null name is undefined. The
    // comparison is exact and case-sensitive. When nothing matches, `edit` is never called and the
    // expectations inside it are skipped, so callers also check the HTML afterwards.
    wrapper.traverse([&](HyperText::NodeWrapper& node) {
        if (node.name() != nullptr && std::strcmp(node.name(), name) == 0) edit(node);
        return true;
    });
}

std::string text(char const* value)
{
    return value == nullptr ? "(null)" : value;
}

} // namespace

TEST(LinkHandle, OffersOnlyAddressesThatMayBeRewritten)
{
    // `offered` is the truth value expected of a Link built over `address`. The decision rests on
    // how the address begins: "#top" is refused, while " #top" with its leading blank is accepted,
    // so the address is not trimmed first.
    struct Case {
        char const* address;
        bool offered;
    };
    Case const cases[] = {
        {nullptr, false},
        {"", false},
        {"#", false},
        {"#top", false},
        {"mailto:", false},
        {"mailto:ann@example.com", false},
        // Only the exact lower-case prefix is kept back.
        {"MAILTO:ann@example.com", true},
        {"Mailto:ann@example.com", true},
        {"mailto", true},
        {"tel:+4712345678", true},
        {"javascript:void(0)", true},
        {"/relative", true},
        {" #top", true},
        {"http://example.com/#top", true},
    };
    for (Case const& test : cases) {
        AddressOnly impl(test.address);
        Link const link(&impl, "label");
        EXPECT_EQ(static_cast<bool>(link), test.offered) << text(test.address);
        // The label is checked for refused addresses too: refusing a link does not blank its
        // label.
        EXPECT_STREQ(link.label(), "label");
    }

    // Every image is offered, also one without "src".
    JsonImage image(Value::newObject());
    EXPECT_TRUE(static_cast<bool>(Image(&image)));
}

TEST(LinkHandle, DomLinkEditsTheElementOnBothBackEnds)
{
    // The same expectations run once per back end, each on its own freshly parsed document, so an
    // edit made through one cannot show up in the other.
    for (auto& wrapper : both(R"(<p><a class="x" href="http://a.example/">Go <b>on</b></a></p>)")) {
        each(*wrapper, "a", [](HyperText::NodeWrapper& node) {
            // The handle works on the node passed to this callback, so it is built, used and
            // checked here and does not leave the lambda.
            DomLink impl(&node);
            Link link(&impl, nullptr);
            EXPECT_STREQ(link.url(), "http://a.example/");
            EXPECT_STREQ(link.attribute("class"), "x");
            EXPECT_EQ(link.attribute("title"), nullptr);
            std::vector<std::string> seen;
            link.attributes(
                [&seen](char const* name, char const* value) { seen.push_back(text(name) + "=" + text(value)); });
            // The attributes come in source order, with "href" among them at its own place instead
            // of being moved to the front.
            EXPECT_EQ(seen, (std::vector<std::string>{"class=x", "href=http://a.example/"}));
            // Reading marks nothing.
            EXPECT_FALSE(impl.modified());
            link.url("http://b.example/");
            EXPECT_TRUE(impl.modified());
            EXPECT_STREQ(link.url(), "http://b.example/");
        });
        // Serialising after the walk proves that the edit reached the document and not just the
        // handle. It also catches a callback that never ran, since the old address would then
        // still be there.
        std::string const html = wrapper->html();
        EXPECT_NE(html.find(R"(href="http://b.example/")"), std::string::npos) << html;
        EXPECT_EQ(html.find("a.example"), std::string::npos) << html;
    }

    // Removing an attribute counts as a change, also of one that is missing.
    for (auto& wrapper : both(R"(<a href="http://a.example/" target="_blank">x</a>)")) {
        each(*wrapper, "a", [](HyperText::NodeWrapper& node) {
            DomLink impl(&node);
            impl.removeAttribute("target");
            EXPECT_TRUE(impl.modified());
            EXPECT_EQ(impl.attribute("target"), nullptr);
        });
        // The search is for the bare name, so an attribute left behind with an empty value would
        // fail as well.
        EXPECT_EQ(wrapper->html().find("target"), std::string::npos) << wrapper->html();
    }
}

TEST(ImageHandle, DomImageSetsAndRemovesOnBothBackEnds)
{
    for (auto& wrapper : both(R"(<div><img src="a.png" alt="A" width="10"></div>)")) {
        each(*wrapper, "img", [](HyperText::NodeWrapper& node) {
            DomImage impl(&node);
            Image image(&impl);
            EXPECT_STREQ(image.attribute("src"), "a.png");
            // A missing attribute of an element reads as null, whereas JsonImage answers an empty
            // string for a missing member.
            EXPECT_EQ(image.attribute("height"), nullptr);
            EXPECT_FALSE(impl.modified());
            image.attribute("src", "b.png");
            image.removeAttribute("width");
            EXPECT_TRUE(impl.modified());
            EXPECT_STREQ(image.attribute("src"), "b.png");
            EXPECT_EQ(image.attribute("width"), nullptr);
        });
        std::string const html = wrapper->html();
        EXPECT_NE(html.find(R"(src="b.png")"), std::string::npos) << html;
        // "alt" was never written, so finding it intact shows that setting one attribute and
        // removing another leaves the rest alone.
        EXPECT_NE(html.find(R"(alt="A")"), std::string::npos) << html;
        EXPECT_EQ(html.find("width"), std::string::npos) << html;
    }
}

TEST(ImageHandle, JsonImageReadsMembersAsText)
{
    struct Case {
        char const* object;
        char const* name;
        char const* expected;
    };
    Case const cases[] = {
        {R"({"width":300})", "width", "300"},
        {R"({"width":"300px"})", "width", "300px"},
        {R"({"width":null})", "width", ""},
        {R"({})", "width", ""},
        {R"({"flag":true})", "flag", "true"},
        {R"({"size":{"w":1}})", "size", R"({ "w": 1 })"},
        {R"("not an object")", "src", ""},
        {R"(null)", "src", ""},
    };
    for (Case const& test : cases) {
        JsonImage const image(json(test.object));
        // EXPECT_STREQ tells null from "", so these cases fix that a null member, a missing member
        // and a value that is no object all read as empty text. Strings come without quotes, other
        // values as their JSON text: 300 gives "300".
        EXPECT_STREQ(image.attribute(test.name), test.expected) << test.object;
        EXPECT_FALSE(image.modified());
    }
}

TEST(ImageHandle, JsonImageWritesIntoTheSharedObject)
{
    // The const covers only this handle. The object behind it can still change through the
    // JsonImage, which the comparison below relies on.
    Value const block = json(R"({"src":"a.png","width":300,"alt":"A"})");
    JsonImage image(block);
    image.attribute("src", "b.png");
    // A null text stores a JSON null and keeps the member; only removeAttribute is meant to take a
    // member away.
    image.attribute("alt", nullptr);
    // The handle shares the object: the caller sees the writes.
    EXPECT_TRUE(block.equals(json(R"({"src":"b.png","width":300,"alt":null})"))) << block.json();
    EXPECT_TRUE(image.modified());

    // Removing a member that is not there still counts as a change, so the
    // owner makes its copy.
    JsonImage absent(json(R"({"src":"a.png"})"));
    absent.removeAttribute("height");
    EXPECT_TRUE(absent.modified());
    // The content is the same as before, so modified() reports that a write was requested, not
    // that the data differs.
    EXPECT_TRUE(absent.data().equals(json(R"({"src":"a.png"})")));

    // A value that is no object becomes one on the first write.
    JsonImage scalar(json("7"));
    // The number 7 cannot hold members, so it is given up for a new object that contains just
    // "src". The result is read through data() because the test keeps no other handle to it.
    scalar.attribute("src", "c.png");
    EXPECT_TRUE(scalar.data().equals(json(R"({"src":"c.png"})"))) << scalar.data().json();
}

TEST(ImageHandle, TrackingImageMapsSourceToPixel)
{
    Value const settings = json(R"({"pixel":"http://t.example/p.gif","id":5})");
    // Only the name "src" is mapped, to the member "pixel"; "id" is read under its own name, and
    // its number 5 comes back as the text "5".
    TrackingImage image(settings);
    EXPECT_STREQ(image.attribute("src"), "http://t.example/p.gif");
    EXPECT_STREQ(image.attribute("id"), "5");
    EXPECT_STREQ(image.attribute("alt"), "");
    EXPECT_FALSE(image.modified());

    image.attribute("src", "http://t.example/q.gif");
    image.attribute("width", "1");
    // The new address replaced "pixel" and no member "src" appeared beside it. "width" was stored
    // under its own name as the string "1", while the untouched "id" is still a number.
    EXPECT_TRUE(settings.equals(json(R"({"pixel":"http://t.example/q.gif","id":5,"width":"1"})"))) << settings.json();

    // "src" is not translated when removing: the pixel stays.
    TrackingImage removing(json(R"({"pixel":"p.gif"})"));
    removing.removeAttribute("src");
    EXPECT_TRUE(removing.modified());
    EXPECT_STREQ(removing.attribute("src"), "p.gif");
}

TEST(ImageHandle, ModifiedAttributesKeepsWhatIsNewOrDifferent)
{
    // `expected` holds the members of `changed` that `reference` lacks or has with another value.
    // In the first case "c" differs and "d" is new, even though it is null, while "a" and "b" are
    // equal and drop out. Members found only in `reference` are not reported.
    struct Case {
        char const* reference;
        char const* changed;
        char const* expected;
        // Names in the order they are expected in the result, which follows `changed` and not
        // `reference`.
        std::vector<std::string> order;
    };
    Case const cases[] = {
        {R"({"a":"1","b":2,"c":"x"})", R"({"c":"y","a":"1","b":2,"d":null})", R"({"c":"y","d":null})", {"c", "d"}},
        // Integer 1 and double 1.0 are different values.
        {R"({"n":1})", R"({"n":1.0})", R"({"n":1.0})", {"n"}},
        {R"({"a":{"x":[1,2]}})", R"({"a":{"x":[1,2]}})", "{}", {}},
        {"null", R"({"b":"2","a":"1"})", R"({"b":"2","a":"1"})", {"b", "a"}},
        {R"("a")", R"({"a":"1"})", R"({"a":"1"})", {"a"}},
        {R"({"a":"1"})", "null", "{}", {}},
        {R"({"a":"1"})", R"(["a"])", "{}", {}},
    };
    for (Case const& test : cases) {
        // The order of the arguments matters: with the two swapped, the first case would give
        // {"c":"x"}, because "d" would then be missing from the changed side.
        ModifiedAttributes const result(json(test.reference), json(test.changed));
        // Holds for the cases without an object on one side too: the result is then an empty
        // object or a full copy of the members, never null.
        EXPECT_TRUE(result.isObject());
        EXPECT_TRUE(result.equals(json(test.expected)))
            << test.reference << " / " << test.changed << " -> " << result.json();
        std::vector<std::string> names;
        // Each name is copied into a string, so the list does not depend on how long the pointer
        // given to the callback stays valid. Comparing the names separately checks the order
        // whether or not equals() minds it.
        result.members([&names](char const* name, Value const&) { names.emplace_back(name); });
        EXPECT_EQ(names, test.order) << test.changed;
    }
}
