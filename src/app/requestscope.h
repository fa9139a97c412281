#pragma once

#include "event/loop.h"
#include "toolbox/budget.h"
#include "toolbox/memory.h"
#include "xml/arena.h"

#include <optional>
#include <utility>

// The scope of one request: its budget (toolbox/budget.h), which every piece
// of its work charges, the arena its libxml2 trees lie in (xml/arena.h),
// and the account its memory counts to (toolbox/memory.h, when it has one;
// the budget ends the request once the account stops), made together and
// always entered together. Work done for
// the request finds both as the current ones of its thread; work that ran
// outside the scope would charge nothing (every bound silently off) and put
// its trees on the heap, so control comes back to the request only through
// the scope:
//   - Entered, around what the owner runs for the request itself (its
//     start);
//   - wrap(), around every callback the request hands out (the downloads
//     it starts, the word that the request has ended elsewhere), once,
//     where the callback is made.
// Entering a scope that is current already changes nothing, so an owner
// that goes inside a nested entry (its last download calling back while
// another is being started) leaves no arena current behind it.
//
// Ownership: owns the budget and the arena; the arena is made first and
// goes last, after the budget. Nothing made inside the scope may outlive it
// (see Arena). Threads: one request on one thread, the one of the loop it
// is made for (its callbacks run there); every entry and member checks it
// in debug builds. Neither copyable nor movable: callbacks point to it.

class RequestScope {
public:
    // A request within `limits`, worked on on the thread of `loop`, its
    // memory counted to `account` (null: to whichever account is current
    // where its work runs). REQUIRES: loop is not null and outlives the
    // scope; so does the account.
    RequestScope(Quillmere::Toolbox::Budget::Limits const& limits, Quillmere::Event::Loop const* loop,
                 Quillmere::Toolbox::Memory::Account const* account = nullptr);
    RequestScope(RequestScope const&) = delete;
    RequestScope& operator=(RequestScope const&) = delete;

    // The request's budget and arena.
    Quillmere::Toolbox::Budget& budget()
    {
        EVENT_ON_LOOP_THREAD(_loop);
        return _budget;
    }
    Quillmere::Toolbox::Budget const& budget() const
    {
        EVENT_ON_LOOP_THREAD(_loop);
        return _budget;
    }
    Quillmere::XML::Arena& arena()
    {
        EVENT_ON_LOOP_THREAD(_loop);
        return _arena;
    }

    // Makes the scope's budget and arena the current ones of this thread for
    // the guard's life, and puts back those before it when it goes. The
    // scope may go while the guard lives (the guard then touches it no
    // more). Not copyable.
    class Entered {
    public:
        explicit Entered(RequestScope& scope) noexcept;
        Entered(Entered const&) = delete;
        Entered& operator=(Entered const&) = delete;

    private:
        // Empty when the scope was current already.
        std::optional<Quillmere::Toolbox::Memory::Scope> _memory;
        std::optional<Quillmere::Toolbox::Budget::Scope> _budget;
        std::optional<Quillmere::XML::Arena::Scope> _arena;
    };

    // `callback` made to run inside the scope at every call, with whatever
    // arguments it takes. REQUIRES: the scope outlives every call of the
    // result (it may go during one).
    template <typename Callback>
    auto wrap(Callback callback)
    {
        return [this, callback = std::move(callback)](auto&&... arguments) mutable {
            Entered const entered(*this);
            return callback(std::forward<decltype(arguments)>(arguments)...);
        };
    }

private:
    Quillmere::Event::Loop const* _loop;
    Quillmere::Toolbox::Memory::Account const* _account;
    // Made first and gone last: the trees the request makes lie in it.
    Quillmere::XML::Arena _arena;
    Quillmere::Toolbox::Budget _budget;
};
