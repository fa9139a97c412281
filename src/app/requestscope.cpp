/*
 * Ties a request's budget to its memory account, and on entry makes account, budget and arena
 * current in that order; the guard's members undo this in reverse.
 */
#include "app/requestscope.h"

RequestScope::RequestScope(Quillmere::Toolbox::Budget::Limits const& limits, Quillmere::Event::Loop const* loop,
                           Quillmere::Toolbox::Memory::Account const* account)
    : _loop(loop), _account(account), _budget(limits)
{
    EVENT_ON_LOOP_THREAD(_loop);
    _budget.watch(account);
}

RequestScope::Entered::Entered(RequestScope& scope) noexcept
{
    EVENT_ON_LOOP_THREAD(scope._loop);
    // The arena takes its chunks under the request's account: entered first.
    if (scope._account != nullptr) _memory.emplace(*scope._account);
    // Budget and arena are tested separately, so one may be entered while the other is skipped;
    // the account is entered anew at each nesting.
    if (Quillmere::Toolbox::Budget::current() != &scope._budget) _budget.emplace(&scope._budget);
    if (Quillmere::XML::Arena::current() != &scope._arena) _arena.emplace(&scope._arena);
}
