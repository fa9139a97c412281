#include "toolbox/budget.h"

#include <utility>

namespace Quillmere::Toolbox {

namespace {

thread_local Budget* installed = nullptr;
// Ticks since the budget was last looked at, per thread.
thread_local unsigned ticks = 0;

std::string late(unsigned seconds)
{
    return "Request deadline: not done after " + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

// Template callbacks (or ticks of other work) between two looks at the
// clock: a few microseconds of work, so the deadline is seen in time.
constexpr uint64_t stepsPerCheck = 256;

} // namespace

Budget::Scope::Scope(Budget* budget) noexcept : _previous(installed) { installed = budget; }

Budget::Scope::~Scope() { installed = _previous; }

Budget::Budget(Limits const& limits, std::chrono::steady_clock::time_point start)
    : _limits(limits), _deadline(start + std::chrono::seconds(limits.seconds))
{
}

Budget::~Budget()
{
    if (installed == this) installed = nullptr;
}

Budget* Budget::current() noexcept { return installed; }

std::string Budget::lateProblem(unsigned seconds) { return late(seconds); }

void Budget::chargeSteps(uint64_t count)
{
    if (installed != nullptr) installed->step(count);
}

void Budget::chargeBytes(uint64_t count)
{
    if (installed != nullptr) installed->spend(count);
}

void Budget::chargeValues(uint64_t count)
{
    if (installed != nullptr) installed->values(count);
}

void Budget::chargeElements(uint64_t count)
{
    if (installed != nullptr) installed->elements(count);
}

void Budget::chargeNodes(uint64_t count)
{
    if (installed != nullptr) installed->nodes(count);
}

void Budget::chargeOperations(uint64_t count)
{
    if (installed != nullptr) installed->compile(count);
}

void Budget::chargeAnswer(uint64_t bytes)
{
    if (installed != nullptr) installed->answer(bytes);
}

void Budget::checkCurrent()
{
    if (installed != nullptr) installed->check();
}

void Budget::tick()
{
    if (++ticks < stepsPerCheck) return;
    ticks = 0;
    checkCurrent();
}

void Budget::rethrow() const
{
    if (!_problem.empty()) throw Exceeded(_problem);
}

void Budget::exceed(std::string problem)
{
    if (_problem.empty()) {
        // Past the deadline, the deadline was passed first, whatever limit
        // this work found: the broker thread may have answered with it
        // while this request's work waited for the loop. An abandoned
        // request keeps the owner's text: it is answered nowhere.
        bool const late =
            _limits.seconds != 0 && !abandoned() && std::chrono::steady_clock::now() >= _deadline;
        _problem = late ? lateProblem(_limits.seconds) : std::move(problem);
    }
    throw Exceeded(_problem);
}

void Budget::step(uint64_t count)
{
    rethrow();
    uint64_t const before = _steps;
    _steps += count;
    if (_limits.steps != 0 && _steps > _limits.steps) {
        exceed("Request budget: more than " + std::to_string(_limits.steps) + " template steps");
    }
    if (before / stepsPerCheck != _steps / stepsPerCheck) check();
}

void Budget::spend(uint64_t bytes)
{
    rethrow();
    _bytes += bytes;
    if (_limits.bytes != 0 && _bytes > _limits.bytes) {
        exceed("Request budget: more than " + std::to_string(_limits.bytes) + " bytes of template text");
    }
}

void Budget::compile(uint64_t operations)
{
    rethrow();
    _operations += operations;
    if (_limits.operations != 0 && _operations > _limits.operations) {
        exceed("Request budget: more than " + std::to_string(_limits.operations) + " template operations compiled");
    }
}

void Budget::load()
{
    rethrow();
    ++_loads;
    if (_limits.loads != 0 && _loads > _limits.loads) {
        exceed("Request budget: more than " + std::to_string(_limits.loads) + " loads");
    }
}

void Budget::values(uint64_t count)
{
    rethrow();
    _values += count;
    if (_limits.values != 0 && _values > _limits.values) {
        exceed("Request budget: loaded JSON holds more than " + std::to_string(_limits.values) + " values");
    }
}

void Budget::elements(uint64_t count)
{
    rethrow();
    if (abandoned()) exceed(_abandonProblem);
    _elements += count;
    if (_limits.elements != 0 && _elements > _limits.elements) {
        exceed("Request budget: HTML reopens more than " + std::to_string(_limits.elements) + " elements");
    }
}

void Budget::nodes(uint64_t count)
{
    rethrow();
    // Saturating: a figure of a scan that stopped early may be the most a
    // size_t holds.
    _nodes = count > UINT64_MAX - _nodes ? UINT64_MAX : _nodes + count;
    if (_limits.nodes != 0 && _nodes > _limits.nodes) {
        exceed("Request budget: HTML makes more than " + std::to_string(_limits.nodes) + " nodes");
    }
}

uint64_t Budget::nodesLeft() const noexcept
{
    if (_limits.nodes == 0) return UINT64_MAX;
    return _nodes >= _limits.nodes ? 0 : _limits.nodes - _nodes;
}

void Budget::answer(uint64_t bytes)
{
    rethrow();
    if (_limits.answer != 0 && bytes > _limits.answer) {
        exceed("Answer too large: " + std::to_string(bytes) + " bytes, more than " + std::to_string(_limits.answer));
    }
}

void Budget::check()
{
    rethrow();
    if (abandoned()) exceed(_abandonProblem);
    if (_limits.seconds != 0 && std::chrono::steady_clock::now() >= _deadline) {
        exceed(late(_limits.seconds));
    }
}

void Budget::abandonWhen(std::shared_ptr<std::atomic<bool> const> flag, std::string problem)
{
    _abandon = std::move(flag);
    _abandonProblem = std::move(problem);
}

void Budget::expire() noexcept
{
    if (!_problem.empty()) return;
    try {
        _problem = late(_limits.seconds);
    } catch (...) {
        _problem = "Request deadline";
    }
}

} // namespace Quillmere::Toolbox
