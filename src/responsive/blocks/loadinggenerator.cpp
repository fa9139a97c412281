/*
 * Carries a block through a load that is answered later. The callback given to the resources reads
 * the answer into a container, then passes it to the arrival callback of an expansion or prepares
 * the container's generator for a conversion. The output methods forward to that generator and do
 * nothing while there is none. An expansion has to call expect() before load().
 */
#include "responsive/blocks/loadinggenerator.h"

#include "responsive/blocks/container.h"
#include "responsive/element.h"
#include "responsive/resource.h"
#include "responsive/resources.h"

#include <stdexcept>
#include <utility>

namespace Quillmere::Responsive {

void LoadingGenerator::expect(Arrival arrival, Failure failure)
{
    _arrival = std::move(arrival);
    _failure = std::move(failure);
}

void LoadingGenerator::fail(std::string const& failure)
{
    // Dropped so that it cannot run after a failure, and so that whatever it captured is released.
    _arrival = nullptr;
    // Taken out first: the expansion it completes may let go of this
    // generator's last other holder.
    if (Failure failed = std::exchange(_failure, nullptr)) failed();
    throw std::runtime_error(failure);
}

void LoadingGenerator::load(Resources* resources, std::string const& address, std::string failure, Reader reader)
{
    if (resources == nullptr) fail(failure);
    auto self = shared_from_this();
    // Shared through a pointer, so that copies of the callback see the same flag.
    auto settled = std::make_shared<bool>(false);
    resources->raw(address.c_str(), [self, resources, settled, failure = std::move(failure),
                                     reader = std::move(reader)](std::shared_ptr<Resource const> const& resource) {
        // The content arrives once; a second answer would change what was
        // already written or expanded.
        if (*settled) return;
        *settled = true;
        if (!resource) self->fail(failure);
        std::shared_ptr<Container const> container;
        try {
            container = reader(*resource);
        } catch (std::runtime_error const& error) {
            // fail() never returns, so the lines below run only with what the reader returned.
            self->fail(error.what());
        }
        self->_container = container;
        // Cleared before the arrival callback runs, so an expansion hears of success or failure
        // but not both.
        self->_failure = nullptr;
        if (Arrival arrived = std::exchange(self->_arrival, nullptr)) arrived(container);
        // The container is used unchecked, so a reader must throw rather than return null.
        if (!self->_expansion) self->_inner = container->prepare(resources, self->_flags);
    });
}

void LoadingGenerator::prepare(MIME& mime) const
{
    if (_inner) _inner->prepare(mime);
}

void LoadingGenerator::outerrow(Html::Dom::Element& parent) const
{
    if (_inner) _inner->outerrow(parent);
}

void LoadingGenerator::row(Html::Dom::Element& table) const
{
    if (_inner) _inner->row(table);
}

void LoadingGenerator::cell(Html::Dom::Element& parent, long width) const
{
    if (_inner) _inner->cell(parent, width);
}

bool LoadingGenerator::enabled(unsigned flags) const
{
    // Asked of the element, so the answer does not depend on whether the content has arrived.
    return _element->enabled(flags);
}

} // namespace Quillmere::Responsive
