#include "support.h"

#include "html/document.h"
#include "html/element.h"
#include "html/text.h"
#include "xml/library.h"

#include <gtest/gtest.h>

namespace ResponsiveTest {

namespace {

// Every test that writes markup needs libxml2 opened and initialised.
class Libxml2 : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(Quillmere::XML::available()) << "libxml2 could not be loaded"; }
};

// GoogleTest takes ownership of the environment it is given.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new Libxml2);

} // namespace

std::shared_ptr<Quillmere::Responsive::Context const> document(uint64_t version)
{
    return std::make_shared<TestContext>(version, 580, false);
}

std::shared_ptr<Quillmere::Responsive::Context const> column(int32_t width, uint64_t version)
{
    return std::make_shared<TestContext>(version, width, true);
}

Quillmere::JSON::Value json(std::string const& text)
{
    return Quillmere::JSON::Parsed(text).value();
}

std::shared_ptr<Quillmere::Responsive::Element const> ProbeBlock::personalize(Karvolin::Data const* data) const
{
    return std::make_shared<ProbeBlock>(*this, data);
}

void ProbeBlock::generate(Quillmere::Html::Dom::Element& cell) const
{
    Quillmere::Html::Dom::Text(cell, "content");
}

std::string markup(std::function<void(Quillmere::Html::Dom::Element& parent)> const& write)
{
    Quillmere::Html::Dom::Document document(nullptr, nullptr);
    {
        Quillmere::Html::Dom::Element root(document, "div");
        document.append(root);
        write(root);
    }
    std::string text = document.content();
    // The document's own wrapper is not part of what was written.
    std::string const open = "<div>", close = "</div>";
    if (text.rfind(open, 0) == 0 && text.size() >= open.size() + close.size() &&
        text.compare(text.size() - close.size(), close.size(), close) == 0) {
        text = text.substr(open.size(), text.size() - open.size() - close.size());
    }
    return text;
}

} // namespace ResponsiveTest
