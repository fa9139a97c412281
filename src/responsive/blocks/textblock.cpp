/*
 * Renders a text template into a cell, or loads the text from an address when the rendering is
 * empty. prepare() makes the generator and may start the load, whose callback puts the text into
 * that same generator. generate() writes what the generator holds at that moment, so a loaded text
 * appears only when the load has answered first.
 */
#include "responsive/blocks/textblock.h"

#include "html/element.h"
#include "html/text.h"
#include "responsive/nonempty.h"
#include "responsive/outputflags.h"
#include "responsive/resource.h"
#include "responsive/resources.h"

#include <cstring>
#include <stdexcept>
#include <string_view>

namespace Quillmere::Responsive {

namespace {

JSON::Value contentOf(JSON::Value const& json)
{
    // A "content" member hides "source" even when it is empty.
    return json.get(json.contains("content") ? "content" : "source");
}

} // namespace

TextBlock::ReadOnly::ReadOnly(Version const& version, JSON::Value const& json)
    : _content(version, contentOf(json)), _font(version, json.get("font")), _url(version, json.get("url"))
{
}

void TextBlock::TextGenerator::generate(Html::Dom::Element& cell) const
{
    _block->text().font().css(cell);

    std::string_view rest = _text;
    // A line feed at the very end closes the last line and starts none.
    if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
    std::string line;
    bool first = true;
    while (true) {
        // A text of a, two line feeds, b and a final line feed gives "a", br, an empty text, br,
        // "b"; an empty text still gives one empty text node.
        size_t const end = rest.find('\n');
        if (!first) Html::Dom::Element(cell, "br");
        // Copied because c_str() ends the line with a NUL, which a view into the text lacks;
        // without a further line feed, substr takes the whole rest.
        line.assign(rest.substr(0, end));
        Html::Dom::Text(cell, line.c_str());
        first = false;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
}

TextBlock::TextBlock(std::shared_ptr<Context const> const& context, JSON::Value const& json)
    : Block(context, json), _text(std::make_shared<ReadOnly const>(context->version(), json))
{
}

TextBlock::TextBlock(TextBlock const& other, Karvolin::Data const* data) : Block(other, data), _text(other._text) {}

JSON::Value TextBlock::json() const
{
    NonEmpty result(Element::json().clone(true));
    // "content" is rendered only when no address was set; otherwise it stays as read beside the
    // new "url".
    if (!result.set("url", _text->url().process(data(), true)))
        result.set("content", _text->content().process(data(), true));
    return result;
}

std::shared_ptr<Generator const> TextBlock::prepare(Resources* resources, unsigned flags) const
{
    bool const lenient = (flags & OutputFlags::lenient) != 0;
    auto generator = std::make_shared<TextGenerator>(flags, this, _text->content().process(data(), lenient));
    // A text that is not empty wins: the address is then not even rendered, so a failing address
    // template cannot throw here.
    if (!generator->_text.empty()) return generator;

    std::string const address = _text->url().process(data(), lenient);
    if (address.empty()) return generator;
    std::string const failure = "HTML: Unable to retrieve content " + address;
    if (resources == nullptr) throw std::runtime_error(failure);
    // The callback holds the generator, so a late answer always has it.
    resources->raw(address.c_str(), [generator, failure](std::shared_ptr<Resource const> const& resource) {
        if (!resource) throw std::runtime_error(failure);
        // The text ends at the first NUL byte, and never past the data.
        char const* const bytes = resource->data();
        if (bytes == nullptr)
            generator->_text.clear();
        else
            generator->_text.assign(bytes, strnlen(bytes, resource->size()));
    });
    return generator;
}

std::shared_ptr<Element const> TextBlock::personalize(Karvolin::Data const* data) const
{
    return std::make_shared<TextBlock>(*this, data);
}

bool TextBlock::compile(bool lenient) const
{
    return _text->content().compile(lenient) && _text->url().compile(lenient);
}

} // namespace Quillmere::Responsive
