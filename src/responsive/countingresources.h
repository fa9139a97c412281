#pragma once

#include "responsive/resources.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The counting common to WrappedResources and CountedResources: resources
// that pass every load on to inner resources, count the loads in flight,
// collect as problems what the callers' callbacks throw, and end themselves
// once, when the last hold goes.
//
// The holds: the creator's own (taken at construction, given up by run()),
// one per load started through the object, given up when that load has
// called back, and any that a derived class takes for work of its own
// (hold() and release()). So the end comes after run() and after the last
// callback, however quickly the loads answer. At the end the object first
// runs its finish step (finish(), where the derived classes do their final
// work and report), under a catch-all, and only then deletes itself:
// destructors only free.
//
// Every load settles exactly once, on every path, so the end always comes:
//   - the caller's callback runs once (a second call from the inner
//     resources is ignored);
//   - whatever it throws, std::runtime_error or anything else, is caught
//     and becomes a problem text (what(), or "unknown exception"), and the
//     load's hold is given up all the same;
//   - a load that the inner resources refuse by throwing is answered as a
//     failed load (an empty pointer, a 0 by 0 size).
//
// REQUIRES: loads are started through the object before run(), or from
// inside the callback of one of its loads; at any other time it may be gone.
//
// Ownership: made with new by its creator and never deleted by anyone else
// (the destructor is protected); the inner resources are not owned and must
// outlive it. Threads: the inner resources' loop thread. Not copyable.

namespace Quillmere::Responsive {

class CountingResources : public Resources {
public:
    // Passes the load on, counted.
    void get(char const* url, Callback const& callback) override;
    void image(Image const& image, Callback const& callback) override;
    void dimension(Image const& image, DimensionCallback const& callback) override;
    void measure(std::shared_ptr<Resource const> const& resource, MeasureCallback const& callback) override;

    // Passes the cause of a failed load on to the inner resources.
    void failed(std::string_view address, std::string_view cause) override;

    // Gives up the creator's hold; a second call does nothing. The object
    // may be gone when this returns.
    void run() override;

    // Where the loads go.
    Resources* inner() const { return _inner; }

    // The holds: 1 for the creator until run(), plus the loads in flight.
    uint32_t pending() const { return _pending; }

protected:
    // Holds the creator's hold. REQUIRES: inner is not null.
    explicit CountingResources(Resources* inner) : _inner(inner) {}
    ~CountingResources() override = default;

    // The end, run once when the last hold goes, just before the object
    // deletes itself: the final work and the report. What it throws is
    // reported to the process's failure hook and goes no further.
    virtual void finish() = 0;

    // Keeps a problem a load's callback threw.
    virtual void problem(std::string text) = 0;

    // Takes one more hold, for work of the derived class that must end
    // before the object does.
    void hold() { ++_pending; }

    // Gives up one hold; the last one runs finish() and deletes the object,
    // which may be gone when this returns.
    void release() noexcept;

private:
    class Load;

    // Starts one counted load through `start`, which hands the forwarding
    // callback to the inner resources.
    template <typename Value, typename Start>
    void forward(std::function<void(Value const&)> const& callback, Start&& start);

    // Runs a callback of the caller's, keeps what it throws, and gives up
    // the load's hold.
    template <typename Call>
    void deliver(Call&& call) noexcept;

    Resources* _inner;
    uint32_t _pending = 1;
    bool _ran = false;
};

} // namespace Quillmere::Responsive
