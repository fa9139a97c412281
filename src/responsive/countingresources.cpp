#include "responsive/countingresources.h"

#include "event/failure.h"
#include "responsive/dimension.h"
#include "responsive/resource.h"

#include <utility>

namespace Quillmere::Responsive {

// One load in flight: settles once, whatever the inner resources do.
class CountingResources::Load {
public:
    explicit Load(CountingResources* owner) : _owner(owner) {}

    // Delivers through the owner on the first call only.
    template <typename Call>
    void settle(Call&& call) noexcept
    {
        if (_settled) return;
        _settled = true;
        _owner->deliver(std::forward<Call>(call));
    }

private:
    // Alive while this load is unsettled: the load holds it.
    CountingResources* _owner;
    bool _settled = false;
};

template <typename Call>
void CountingResources::deliver(Call&& call) noexcept
{
    try {
        call();
    } catch (...) {
        try {
            problem(Event::currentExceptionText());
        } catch (...) {
            // Not even the text could be kept; the hold still goes.
        }
    }
    release();
}

template <typename Value, typename Start>
void CountingResources::forward(std::function<void(Value const&)> const& callback, Start&& start)
{
    auto load = std::make_shared<Load>(this);
    std::function<void(Value const&)> const forwarding = [load, callback](Value const& value) {
        load->settle([&] { callback(value); });
    };
    ++_pending;
    try {
        start(forwarding);
    } catch (...) {
        // Refused without a callback: the caller hears of a failed load. A
        // load that had called back already is settled and stays so.
        load->settle([&] { callback(Value()); });
    }
}

void CountingResources::get(char const* url, Callback const& callback)
{
    forward(callback, [this, url](Callback const& forwarding) { _inner->get(url, forwarding); });
}

void CountingResources::image(Image const& image, Callback const& callback)
{
    forward(callback, [this, &image](Callback const& forwarding) { _inner->image(image, forwarding); });
}

void CountingResources::dimension(Image const& image, DimensionCallback const& callback)
{
    forward(callback, [this, &image](DimensionCallback const& forwarding) { _inner->dimension(image, forwarding); });
}

void CountingResources::measure(std::shared_ptr<Resource const> const& resource, MeasureCallback const& callback)
{
    forward(callback, [this, &resource](MeasureCallback const& forwarding) { _inner->measure(resource, forwarding); });
}

void CountingResources::failed(std::string_view address, std::string_view cause)
{
    _inner->failed(address, cause);
}

void CountingResources::run()
{
    if (_ran) return;
    _ran = true;
    release();
}

void CountingResources::release() noexcept
{
    if (--_pending != 0) return;
    Event::guard("conversion end", [this] { finish(); });
    delete this; // the last hold ends the object (see the header)
}

} // namespace Quillmere::Responsive
