#pragma once

#include "responsive/generator.h"

#include <functional>
#include <memory>
#include <string>

// The generator of a block whose content is loaded while the conversion
// runs and then shown through a container (the feed and import blocks).
//
// It moves once, when the resources call back, from waiting to loaded (the
// container, and for a conversion the container's generator) or to failed
// (neither). Until then, and after a failure, it writes nothing and adds
// nothing to the message; once loaded every call goes to the container's
// generator.
//
// A generator made for an expansion (Element::expand) prepares no
// generator of its own: it hands the container to its one-shot arrival
// callback instead, or calls its one-shot failure callback.
//
// Ownership: held by std::shared_ptr; the load's callback holds it until
// the resources answer, so the generator outlives the load even when the
// conversion lets go of it. It holds the element it was made from. One
// conversion uses it, on one thread (the loads call back on that thread).

namespace Quillmere::Responsive {

class Container;
class Element;
class Resource;
class Resources;

class LoadingGenerator : public Generator, public std::enable_shared_from_this<LoadingGenerator> {
public:
    // Makes the container from the loaded item; throws std::runtime_error
    // (with the block's problem text) when the item cannot be read.
    using Reader = std::function<std::shared_ptr<Container const>(Resource const& resource)>;

    // Receives the container of an expansion.
    using Arrival = std::function<void(std::shared_ptr<Container const> const& container)>;

    // Told that an expansion's load or its reading failed.
    using Failure = std::function<void()>;

    // A generator with the output flags `flags` for `element`; `expansion`
    // makes one for an expansion. REQUIRES: element is not null.
    LoadingGenerator(unsigned flags, std::shared_ptr<Element const> element, bool expansion)
        : _flags(flags), _element(std::move(element)), _expansion(expansion)
    {
    }

    // Installs the one-shot callbacks of an expansion, before load().
    void expect(Arrival arrival, Failure failure);

    // Loads `address` through `resources` (raw()) and reads what arrives
    // with `reader`. A failed load throws std::runtime_error `failure` from
    // the load's callback, and so does the reader's error, after the
    // failure callback of an expansion ran; a conversion's resources collect
    // the text. Loads that the loaded blocks start go through the same
    // resources. Without resources the load fails at once and `failure` is
    // thrown from here.
    // REQUIRES: the generator is held by a std::shared_ptr.
    void load(Resources* resources, std::string const& address, std::string failure, Reader reader);

    // The container's generator's parts.
    void prepare(MIME& mime) const override;

    // The container's generator's rows.
    void outerrow(Html::Dom::Element& parent) const override;

    // The container's generator's row (which has none: see container.h).
    void row(Html::Dom::Element& table) const override;

    // The container's generator's cells.
    void cell(Html::Dom::Element& parent, long width) const override;

    // The block's own visibility and conditions (Element::enabled).
    bool enabled(unsigned flags) const override;

    // The output flags.
    unsigned flags() const { return _flags; }

    // The container, empty until loaded and after a failure.
    std::shared_ptr<Container const> const& container() const { return _container; }

    // The container's generator, empty until loaded, after a failure and
    // in an expansion.
    std::shared_ptr<Generator const> const& inner() const { return _inner; }

private:
    // The load failed: the expansion hears of it, then `failure` is thrown.
    [[noreturn]] void fail(std::string const& failure);

    unsigned _flags;
    std::shared_ptr<Element const> _element;
    bool _expansion;
    std::shared_ptr<Container const> _container;
    std::shared_ptr<Generator const> _inner;
    Arrival _arrival;
    Failure _failure;
};

} // namespace Quillmere::Responsive
