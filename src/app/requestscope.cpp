#include "app/requestscope.h"

RequestScope::RequestScope(Quillmere::Toolbox::Budget::Limits const& limits, Quillmere::Event::Loop const* loop)
    : _loop(loop), _budget(limits)
{
    EVENT_ON_LOOP_THREAD(_loop);
}

RequestScope::Entered::Entered(RequestScope& scope) noexcept
{
    EVENT_ON_LOOP_THREAD(scope._loop);
    if (Quillmere::Toolbox::Budget::current() != &scope._budget) _budget.emplace(&scope._budget);
    if (Quillmere::XML::Arena::current() != &scope._arena) _arena.emplace(&scope._arena);
}
