/*
 * Writes one heading, wrapped in a link when the link has a valid address. The settings are shared
 * by all copies, while the link container and the data belong to each copy: personalize() makes a
 * container for the new data, and modifyLink() swaps in a rewritten one. generate() renders the
 * content first and only then touches the cell.
 */
#include "responsive/blocks/headingblock.h"

#include "html/element.h"
#include "responsive/containerlink.h"
#include "responsive/link.h"
#include "responsive/linkmodifier.h"
#include "responsive/nonempty.h"

#include <algorithm>
#include <string>

namespace Quillmere::Responsive {

HeadingBlock::ReadOnly::ReadOnly(Version const& version, JSON::Value const& json)
    : _json(json), _content(version, json.get("content")), _font(version, json.get("font"))
{
}

int HeadingBlock::ReadOnly::size() const
{
    // Clamped in 64 bits before narrowing: 0 gives 1 and 9 gives 6, and 4294967298 gives 6 where
    // narrowing first would give 2.
    if (!_json.contains("size")) return 1;
    // There is no h0 nor h7.
    return static_cast<int>(std::clamp<int64_t>(_json.get("size").numeric(), 1, 6));
}

std::string HeadingBlock::ReadOnly::align() const
{
    JSON::Value const align = _json.get("align");
    if (align.isString()) return std::string(align.c_str(), align.size());
    // The pointer may be null, from which no std::string may be built.
    char const* text = align.c_str();
    return text != nullptr ? text : "";
}

HeadingBlock::HeadingBlock(std::shared_ptr<Context const> const& context, JSON::Value const& json)
    : IndependentBlock(context, json),
      _heading(std::make_shared<ReadOnly const>(context->version(), json)),
      _container(std::make_shared<LinkContainer const>(context->version(), json.get("link"), nullptr))
{
}

HeadingBlock::HeadingBlock(HeadingBlock const& other, Karvolin::Data const* data,
                           std::shared_ptr<LinkContainer const> container)
    : IndependentBlock(other, data), _heading(other._heading), _container(std::move(container))
{
}

JSON::Value HeadingBlock::json() const
{
    NonEmpty result(Element::json().clone(true));
    result.set("content", _heading->content().process(data(), lenient()));
    result.set("link", _container->json());
    result.set("size", JSON::Value(int32_t{_heading->size()}));
    result.set("align", _heading->align());
    result.set("font", _heading->font().json().clone(true));
    return result;
}

std::shared_ptr<Element const> HeadingBlock::modifyLink(LinkModifier& modifier) const
{
    // Rendered leniently, as it is only a label here. It must outlive the link, which is given a
    // pointer into it.
    std::string const label = _heading->content().process(data(), true);
    ContainerLink container(_container);
    Link link(&container, label.c_str());
    if (!link) return nullptr;
    modifier.replaceLink(link);
    // Without a copy the modifier wrote nothing, and null tells the caller to keep this block.
    if (!container.copy()) return nullptr;
    return std::make_shared<HeadingBlock>(*this, data(), container.copy());
}

std::shared_ptr<Element const> HeadingBlock::personalize(Karvolin::Data const* data) const
{
    return std::make_shared<HeadingBlock>(*this, data, std::make_shared<LinkContainer const>(*_container, data));
}

bool HeadingBlock::compile(bool lenient) const
{
    // Two separate calls, so that the link is compiled even when the content fails.
    bool const content = _heading->content().compile(lenient);
    bool const link = _container->compile(lenient);
    return content && link;
}

void HeadingBlock::generate(Html::Dom::Element& cell) const
{
    // Rendered first: a content that fails leaves nothing half-written.
    std::string const content = _heading->content().process(data(), lenient());

    std::string const align = _heading->align();
    // Tests the setting itself, not its text: an "align" that is present but empty is still
    // written.
    if (!_heading->json().get("align").isNull()) {
        cell.attribute("align", align.c_str());
        cell.css("text-align", align);
    }

    std::string const name = "h" + std::to_string(_heading->size());
    // The lambda lets one variable take the heading from either branch. The heading sits inside
    // the "a" element, and the font goes on the heading, not on the link.
    Html::Dom::Element heading = [&] {
        if (!_container->link().valid(_container->data())) return cell.append(name.c_str(), content.c_str());
        Html::Dom::Element a(cell, "a");
        _container->readOnly().css(a);
        _container->attributes(a);
        return a.append(name.c_str(), content.c_str());
    }();
    _heading->font().css(heading);
}

} // namespace Quillmere::Responsive
