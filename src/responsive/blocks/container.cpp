/*
 * Holds a group of blocks and passes work on to them, adding no markup of its own. Copies of the
 * container are built around a new child list, and prepare builds a generator around the
 * children's generators. That generator then repeats each output call, in order, for the children
 * its flags enable.
 */
#include "responsive/blocks/container.h"

#include <cstring>
#include <stdexcept>

namespace Quillmere::Responsive {

Container::Container(std::shared_ptr<Context const> const& context, JSON::Value const& json)
    : Element(context, json), _children(context, json)
{
}

Container::Container(Container const& other, Karvolin::Data const* data, Elements children)
    : Element(other, data), _children(std::move(children))
{
}

JSON::Value Container::json() const
{
    JSON::Value result = Element::json().clone(true);
    // Children personalised away leave the blocks the container was read with.
    if (!_children.empty()) result.set("blocks", _children.json());
    return result;
}

std::shared_ptr<Element const> Container::modify(Modifier& modifier) const
{
    std::shared_ptr<Element const> const replaced = Element::modify(modifier);
    Container const* base = this;
    if (replaced) {
        // The type name decides first and the cast second; a mismatch in either hands the
        // replacement back with its children untouched.
        if (std::strcmp(replaced->type(), "container") != 0) return replaced;
        base = dynamic_cast<Container const*>(replaced.get());
        // Another class that calls itself a container has no children here.
        if (base == nullptr) return replaced;
    }
    return std::make_shared<Container>(*base, base->data(), Elements(base->_children, modifier));
}

std::shared_ptr<Generator const> Container::prepare(Resources* resources, unsigned flags) const
{
    std::vector<std::shared_ptr<Generator const>> children;
    children.reserve(_children.size());
    for (auto const& child : _children) {
        if (auto generator = child->prepare(resources, flags)) children.push_back(std::move(generator));
    }
    // Keeps the container alive as long as its generator, which asks it later whether it is
    // enabled. The container must already be held by a shared_ptr.
    auto self = std::static_pointer_cast<Container const>(shared_from_this());
    return std::make_shared<ContainerGenerator const>(flags, std::move(self), std::move(children));
}

void Container::expand(Resources* resources,
                       std::function<void(std::shared_ptr<Element const>&&)> const& callback) const
{
    // The callbacks hold the container: the one that expands it may let go
    // of it before the last child answers.
    auto self = std::static_pointer_cast<Container const>(shared_from_this());
    // The callback is captured by value because the reference passed in may be gone when children
    // answer after this method has returned.
    _children.expand(resources, [self, callback](Elements&& children) {
        callback(std::make_shared<Container>(*self, self->data(), std::move(children)));
    });
}

std::shared_ptr<Element const> Container::personalize(Karvolin::Data const* data) const
{
    return std::make_shared<Container>(*this, data, Elements(_children, data));
}

void Container::ContainerGenerator::prepare(MIME& mime) const
{
    // Children the output leaves out add nothing to the message either.
    for (auto const& child : _children) {
        // The flags are those given at construction, and outerrow and cell make the same test, so
        // parts and markup cover the same children.
        if (child->enabled(_flags)) child->prepare(mime);
    }
}

void Container::ContainerGenerator::outerrow(Html::Dom::Element& parent) const
{
    for (auto const& child : _children) {
        if (child->enabled(_flags)) child->outerrow(parent);
    }
}

void Container::ContainerGenerator::row(Html::Dom::Element&) const
{
    // One row cannot stand for children that each write their own.
    throw std::runtime_error("You shouldn't call row on this class!!! You should be calling outerrow!");
}

void Container::ContainerGenerator::cell(Html::Dom::Element& parent, long width) const
{
    for (auto const& child : _children) {
        if (child->enabled(_flags)) child->cell(parent, width);
    }
}

bool Container::ContainerGenerator::enabled(unsigned flags) const
{
    // The passes above test only the children, so the container's own answer has to be asked for
    // before calling them.
    return _element->enabled(flags);
}

void Container::problems(std::vector<std::string>& out) const
{
    // Children are asked whether or not the output would show them.
    for (auto const& element : _children) element->problems(out);
}

} // namespace Quillmere::Responsive
