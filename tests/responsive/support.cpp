/*
 * Builds the inputs of the document engine tests and captures what the engine does with them.
 * Contexts and JSON go into blocks or generators, whose output passes through markup(), where a
 * temporary document turns it into text. The resource and message doubles sit on the other side:
 * they answer loads from a table and keep records that a test can inspect afterwards.
 */
#include "support.h"

#include "html/document.h"
#include "html/element.h"
#include "html/text.h"
#include "mime/contentid.h"
#include "responsive/element.h"
#include "responsive/generator.h"
#include "xml/library.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ResponsiveTest {

namespace {

// Every test that writes markup needs libxml2 opened and initialised.
class Libxml2 : public ::testing::Environment {
public:
    // A fatal failure here makes GoogleTest skip the tests instead of running them without the
    // library.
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
    // The size check comes before the subtraction: for a bare "<div>", 5 - 6 would wrap and
    // compare() would throw. If `write` sets an attribute on the root, the opening tag no longer
    // matches and the text is returned with its wrapper.
    if (text.rfind(open, 0) == 0 && text.size() >= open.size() + close.size() &&
        text.compare(text.size() - close.size(), close.size(), close) == 0) {
        text = text.substr(open.size(), text.size() - open.size() - close.size());
    }
    return text;
}

std::shared_ptr<Quillmere::Responsive::Element const> block(std::string const& item, uint64_t version)
{
    return Quillmere::Responsive::Element::create(document(version), json(item));
}

std::string outerrow(Quillmere::Responsive::Generator const& generator)
{
    return markup([&](Quillmere::Html::Dom::Element& parent) { generator.outerrow(parent); });
}

std::string content(Quillmere::Responsive::Generator const& generator)
{
    // The cell handle ends with the lambda, before markup() reads the text. The "td" itself stays
    // in the result.
    return markup([&](Quillmere::Html::Dom::Element& parent) {
        Quillmere::Html::Dom::Element cell(parent, "td");
        generator.generate(cell);
    });
}

void TestResources::get(char const* url, Callback const& callback)
{
    // Noted before the lookup, so repeated and unserved addresses are listed too.
    requested.emplace_back(url);
    if (deferred) _waiting.emplace_back(url, callback);
    else deliver(url, callback);
}

void TestResources::answer()
{
    // Taking the list first lets a callback call get() without changing the vector being walked.
    // In deferred mode such new loads wait for the next answer().
    auto waiting = std::move(_waiting);
    _waiting.clear();
    for (auto const& [url, callback] : waiting) deliver(url, callback);
}

// An unserved address gives the callback a null resource. Only a std::runtime_error is collected;
// other exceptions reach the caller.
void TestResources::deliver(std::string const& url, Callback const& callback)
{
    std::shared_ptr<Quillmere::Responsive::Resource const> resource;
    auto const found = _served.find(url);
    if (found != _served.end()) {
        resource = std::make_shared<TestResource>(url, found->second.first, found->second.second);
        delivered.push_back(resource);
    }
    try {
        callback(resource);
    } catch (std::runtime_error const& error) {
        problems.emplace_back(error.what());
    }
}

bool TestMIME::embed(Quillmere::Mime::ContentID const& id, char const* name, char const* data, unsigned long size,
                     char const* type)
{
    // Asked about the caller's own pointer, since the copy made below has a different address.
    bool const kept = keeps(data, size);
    parts.push_back({id.id(), name != nullptr ? name : "", std::string(data, size), type != nullptr ? type : "", kept,
                     type != nullptr});
    return false;
}

void TestMIME::attach(char const* name, char const* data, unsigned long size, char const* type)
{
    bool const kept = keeps(data, size);
    attachments.push_back(
        {"", name != nullptr ? name : "", std::string(data, size), type != nullptr ? type : "", kept, type != nullptr});
}

std::string png(uint32_t width, uint32_t height)
{
    std::string bytes = "\x89PNG\r\n\x1a\n";
    // The explicit length is needed because the literal starts with a NUL, which would otherwise
    // end it at once.
    bytes += std::string("\0\0\0\x0d", 4) + "IHDR";
    for (uint32_t value : {width, height}) {
        // Big-endian, highest byte first: 580 becomes 00 00 02 44.
        for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((value >> shift) & 0xff);
    }
    return bytes;
}

} // namespace ResponsiveTest
