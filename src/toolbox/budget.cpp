#include "toolbox/budget.h"

#include "toolbox/heap.h"

#include <utility>

namespace Quillmere::Toolbox {

namespace {

thread_local Budget* installed = nullptr;
// Ticks since the budget was last looked at, per thread.
thread_local unsigned ticks = 0;

// Units of a total (template callbacks, say) or ticks of other work between
// two looks at the abandonment flag: a few microseconds of work, so a
// request ended elsewhere stops in time.
constexpr uint64_t unitsPerCheck = 256;

} // namespace

Budget::Scope::Scope(Budget* budget) noexcept : _previous(installed) { installed = budget; }

Budget::Scope::~Scope() { installed = _previous; }

Budget::Budget(Limits const& limits) : _limits(limits) {}

Budget::~Budget()
{
    if (installed == this) installed = nullptr;
}

Budget* Budget::current() noexcept { return installed; }

void Budget::charge(Limit limit, uint64_t count)
{
    if (installed != nullptr) installed->spend(limit, count);
}

void Budget::checkCurrent()
{
    if (installed != nullptr) installed->check();
}

void Budget::making(uint64_t bytes)
{
    if (installed != nullptr) installed->make(bytes);
}

void Budget::tick()
{
    if (++ticks < unitsPerCheck) return;
    ticks = 0;
    checkCurrent();
}

void Budget::exceed(std::string problem)
{
    if (_problem.empty()) _problem = std::move(problem);
    throw Exceeded(_problem);
}

void Budget::spend(Limit limit, uint64_t count)
{
    check();
    LimitRow const& row = limitRow(limit);
    uint64_t const most = _limits.*row.field;
    uint64_t& spent = _spent[size_t(limit)];
    if (row.kind == LimitRow::Kind::largest) {
        spent = count;
        if (most != 0 && count > most) exceed(limitProblem(limit, most, count));
        return;
    }
    uint64_t const before = spent;
    // Saturating: a figure of a scan that stopped early may be the most a
    // size_t holds.
    spent = count > UINT64_MAX - spent ? UINT64_MAX : spent + count;
    if (most != 0 && spent > most) exceed(limitProblem(limit, most));
    if (before / unitsPerCheck != spent / unitsPerCheck) check();
}

uint64_t Budget::left(Limit limit) const noexcept
{
    uint64_t const most = _limits[limit];
    uint64_t const spent = _spent[size_t(limit)];
    if (most == 0) return UINT64_MAX;
    return spent >= most ? 0 : most - spent;
}

void Budget::check()
{
    Heap::settle();
    if (!_problem.empty()) throw Exceeded(_problem);
    if (abandoned()) exceed(_abandonProblem);
    if (_account != nullptr && _account->stopped()) {
        _memoryStopped = true;
        exceed(memoryProblem());
    }
}

void Budget::make(uint64_t bytes)
{
    check();
    if (_account != nullptr && _account->claims(bytes)) {
        _memoryStopped = true;
        exceed(memoryProblem());
    }
}

uint64_t Budget::room() const noexcept { return _account != nullptr ? _account->room() : UINT64_MAX; }

bool Budget::passesAlone(uint64_t bytes) const noexcept
{
    return _account != nullptr && _account->wouldPassAlone(bytes);
}

std::string Budget::memoryProblem()
{
    return "Request budget: more than " + std::to_string(Memory::limit()) + " bytes of memory";
}

void Budget::abandonWhen(std::shared_ptr<std::atomic<bool> const> flag, std::string problem)
{
    _abandon = std::move(flag);
    _abandonProblem = std::move(problem);
}

} // namespace Quillmere::Toolbox
