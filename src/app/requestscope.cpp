#include "app/requestscope.h"

RequestScope::RequestScope(Quillmere::Toolbox::Budget::Limits const& limits,
                           std::chrono::steady_clock::time_point start)
    : _budget(limits, start)
{
}

RequestScope::Entered::Entered(RequestScope& scope) noexcept
{
    if (Quillmere::Toolbox::Budget::current() != &scope._budget) _budget.emplace(&scope._budget);
    if (Quillmere::XML::Arena::current() != &scope._arena) _arena.emplace(&scope._arena);
}
