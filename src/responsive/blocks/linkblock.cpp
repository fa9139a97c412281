/*
 * Writes one text link into a cell and lets its address be rewritten. The settings are read once
 * and shared, while the link container is what sets copies apart: personalize() builds one for the
 * recipient's data, and modifyLink() puts in the rewritten one. Both json() and generate() then
 * work from whichever container the copy holds.
 */
#include "responsive/blocks/linkblock.h"

#include "html/element.h"
#include "responsive/containerlink.h"
#include "responsive/link.h"
#include "responsive/linkmodifier.h"
#include "responsive/nonempty.h"

#include <string>

namespace Quillmere::Responsive {

LinkBlock::ReadOnly::ReadOnly(Version const& version, JSON::Value const& json)
    : _json(json),
      _label(version, json.get("label")),
      _properties(json),
      _rules(version, json.get("rewrite").get("links")),
      _font(version, json.get("font"))
{
}

// The container starts with null data; personalize() later derives one that has the recipient's.
LinkBlock::LinkBlock(std::shared_ptr<Context const> const& context, JSON::Value const& json)
    : IndependentBlock(context, json),
      _link(std::make_shared<ReadOnly const>(context->version(), json)),
      _container(std::make_shared<LinkContainer const>(context->version(), json.get("link"), nullptr))
{
}

LinkBlock::LinkBlock(LinkBlock const& other, Karvolin::Data const* data, std::shared_ptr<LinkContainer const> container)
    : IndependentBlock(other, data), _link(other._link), _container(std::move(container))
{
}

JSON::Value LinkBlock::json() const
{
    // A deep clone, because the set() calls below would otherwise reach into the JSON this block
    // goes on using.
    NonEmpty result(Element::json().clone(true));
    result.set("label", _link->label().process(data(), lenient()));
    result.set("link", _container->json());
    return result;
}

std::shared_ptr<Element const> LinkBlock::modifyLink(LinkModifier& modifier) const
{
    // Always lenient, unlike in json() and generate(), where the flags the block was prepared with
    // decide.
    std::string const label = _link->label().process(data(), true);
    ContainerLink container(_container);
    Link link(&container, label.c_str());
    if (!link) return nullptr;
    modifier.replaceLink(link);
    // The block's own rules see the address as the document's left it.
    _link->rules().replaceLink(link);
    // No copy exists when neither the modifier nor the block's rules wrote anything, so null tells
    // the caller to keep the present block.
    if (!container.copy()) return nullptr;
    return std::make_shared<LinkBlock>(*this, data(), container.copy());
}

std::shared_ptr<Element const> LinkBlock::personalize(Karvolin::Data const* data) const
{
    return std::make_shared<LinkBlock>(*this, data, std::make_shared<LinkContainer const>(*_container, data));
}

bool LinkBlock::compile(bool lenient) const
{
    bool compiled = _link->label().compile(lenient);
    if (compiled) compiled = _link->rules().compile(lenient);
    // The container stands first in the condition so that it is compiled even after a failure
    // above. If the label fails, the rules are skipped, the container is still compiled and the
    // result is false.
    return _container->compile(lenient) && compiled;
}

void LinkBlock::generate(Html::Dom::Element& cell) const
{
    char const* align = _link->json().get("align").c_str();
    // c_str() gives null when the JSON holds no usable "align".
    if (align == nullptr) align = "left";
    cell.attribute("align", align);
    cell.css("text-align", align);

    std::string const label = _link->label().process(data(), lenient());
    Html::Dom::Element a = cell.append("a", label.c_str());
    _container->readOnly().css(a);
    _container->attributes(a);
    _link->font().css(a);
    // The block's own attributes and css come last, after those of the link container and the
    // font.
    _link->properties().attributes(a);
    _link->properties().css(a);
}

void LinkBlock::problems(std::vector<std::string>& out) const
{
    for (std::string const& problem : _link->rules().problems()) out.push_back("Link: " + problem);
}

} // namespace Quillmere::Responsive
