#include "support.h"

#include "xml/library.h"

#include <gtest/gtest.h>

namespace CssTest {

namespace {

// Every test that touches an HTML tree needs libxml2 opened and initialised.
class Libxml2 : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(Quillmere::XML::available()) << "libxml2 could not be loaded"; }
};

// GoogleTest takes ownership of the environment it is given.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new Libxml2);

} // namespace

Quillmere::CSS::Block* Recorder::process(int token, char const* text, size_t length)
{
    tokens.push_back({token, std::string(text, length)});
    return this;
}

std::vector<Token> scan(std::string const& text)
{
    Recorder recorder;
    recorder.append(text.data(), text.size());
    return recorder.tokens;
}

Quillmere::Html::Dom::Document fragment(std::string const& html)
{
    return Quillmere::Html::Dom::Document(html.data(), html.size(), "utf-8", false);
}

std::string inlined(std::string const& css, std::string const& html)
{
    Sheet sheet;
    sheet.append(css.data(), css.size());
    auto document = fragment(html);
    sheet.inlinize(document);
    return document.content();
}

} // namespace CssTest
