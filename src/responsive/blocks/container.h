#pragma once

#include "responsive/element.h"
#include "responsive/elements.h"
#include "responsive/generator.h"

#include <memory>
#include <vector>

// The element of type "container": a group of blocks, each written exactly
// where the container stands as if it stood there by itself. It adds no
// markup of its own: at top level every shown child is its own row of the
// layout, inside a column its own cell of the column's width.
//
//   "blocks"   the children (the array "rows" when "blocks" is none)
//
// The children are read in the container's own context, so inside a column
// they hold no columns. Feed and import blocks show what they load through
// a container too (feedblock.h, importblock.h).
//
// An element, not a block: no cell, margin, padding or background of its
// own. Its own visibility and conditions decide whether the group is shown
// at all. It neither counts nor compiles its children's images and
// templates (images() 0, compile() true).
//
// Immutable; personalised, modified and expanded copies share its settings
// and hold new child lists. Ownership and threads as element.h.

namespace Quillmere::Responsive {

class Container : public Element {
public:
    // Passes every call on to the generators of the children.
    class ContainerGenerator : public Generator {
    public:
        // REQUIRES: element is not null.
        ContainerGenerator(unsigned flags, std::shared_ptr<Container const> element,
                           std::vector<std::shared_ptr<Generator const>> children)
            : _flags(flags), _element(std::move(element)), _children(std::move(children))
        {
        }

        // The parts of the children the output shows.
        void prepare(MIME& mime) const override;

        // outerrow() of each child the output shows, on the same parent.
        void outerrow(Html::Dom::Element& parent) const override;

        // A container has no row of its own: throws std::runtime_error.
        void row(Html::Dom::Element& table) const override;

        // cell() of each child the output shows, with the same width.
        void cell(Html::Dom::Element& parent, long width) const override;

        // The container's own visibility and conditions (Element::enabled).
        bool enabled(unsigned flags) const override;

        // The generators of the children, in order.
        std::vector<std::shared_ptr<Generator const>> const& children() const { return _children; }

    private:
        unsigned _flags;
        std::shared_ptr<Container const> _element;
        std::vector<std::shared_ptr<Generator const>> _children;
    };

    // Reads the container and its children. REQUIRES: context is not null.
    Container(std::shared_ptr<Context const> const& context, JSON::Value const& json);

    // A copy sharing the settings of `other`, with the data `data` and the
    // children `children`.
    Container(Container const& other, Karvolin::Data const* data, Elements children);

    // "container".
    char const* type() const override { return "container"; }

    // The JSON read, deep-copied, with "blocks" set to the children's JSON
    // when there is a child.
    JSON::Value json() const override;

    // The element-level step (a block modifier may replace the container);
    // a replacement of another type as it is, else the container (or the
    // container that replaced it) with its children modified. Never null.
    std::shared_ptr<Element const> modify(Modifier& modifier) const override;

    // The generator holding the children's generators. Errors of the
    // children pass out.
    std::shared_ptr<Generator const> prepare(Resources* resources, unsigned flags) const override;

    // Expands every child and hands a copy of the container holding what
    // took their places to `callback`, once the last child has answered.
    void expand(Resources* resources,
                std::function<void(std::shared_ptr<Element const>&&)> const& callback) const override;

    // A copy with the children personalised; never null.
    std::shared_ptr<Element const> personalize(Karvolin::Data const* data) const override;

    // Those of the blocks it holds.
    void problems(std::vector<std::string>& out) const override;

    // The children.
    Elements const& children() const { return _children; }

private:
    Elements _children;
};

} // namespace Quillmere::Responsive
