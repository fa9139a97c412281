#include "html/nesting.h"

#include "html/nestinggumbo.h"
#include "html/nestinglibxml2.h"
#include "html/nestingtally.h"
#include "toolbox/budget.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace Quillmere::Html {

Nesting::Bounds Nesting::measure(std::string_view text, size_t levels, size_t elements, Reading reading,
                                 size_t nodes)
{
    Bounds result;
    auto take = [&result](Internal::NestingTally const& tally) {
        result.levels = std::max(result.levels, tally.bounds().levels);
        result.elements = std::max(result.elements, tally.bounds().elements);
        result.nodes = std::max(result.nodes, tally.bounds().nodes);
    };
    {
        Internal::NestingTally tally(levels, elements, nodes);
        Internal::NestingGumbo gumbo(text, tally);
        gumbo.run();
        take(tally);
        result.breaksParser = gumbo.breaks();
    }
    for (bool document : {false, true}) {
        if (result.breaksParser || result.levels > levels || result.elements > elements || result.nodes > nodes) break;
        Internal::NestingTally tally(levels, elements, nodes);
        Internal::NestingLibxml2(text, document, reading, tally).run();
        take(tally);
    }
    return result;
}

Nesting::Verdict Nesting::judge(std::string_view text, size_t levels, size_t elements, Reading reading,
                                size_t nodes)
{
    Bounds const bounds = measure(text, levels, elements, reading, nodes);
    if (bounds.breaksParser) return Verdict(bounds, parserProblem());
    if (bounds.levels > levels) return Verdict(bounds, problem(levels));
    if (bounds.elements > elements) return Verdict(bounds, elementsProblem(elements));
    if (bounds.nodes > nodes) return Verdict(bounds, nodesProblem(nodes));
    return Verdict(bounds, {});
}

Nesting::Verdict Nesting::admit(std::string_view text, Verdict const* given, Reading reading)
{
    // A request past its budget or its deadline reads no more HTML, and does
    // not even scan it.
    Toolbox::Budget::checkCurrent();
    Toolbox::Budget const* const budget = Toolbox::Budget::current();
    size_t const room = budget == nullptr ? std::numeric_limits<size_t>::max()
                                          : static_cast<size_t>(std::min<uint64_t>(
                                                budget->nodesLeft(), std::numeric_limits<size_t>::max()));
    // A long text costs a parse as many nodes would, whatever it holds: one
    // too long for what is left is refused before it is even scanned.
    size_t const floor = text.size() / bytesPerNode;
    if (floor > room) Toolbox::Budget::chargeNodes(floor);
    // The scan stops where the budget would: what it read by then is
    // already too much to build.
    Verdict verdict = given != nullptr ? *given : judge(text, maximum, maximumElements, reading, room);
    size_t const nodes = std::max(verdict.bounds().nodes, floor);
    if (nodes > room) Toolbox::Budget::chargeNodes(nodes);
    if (!verdict.passed()) throw Refused(verdict.problem());
    Toolbox::Budget::chargeElements(verdict.bounds().elements);
    Toolbox::Budget::chargeNodes(nodes);
    return verdict;
}

bool Nesting::exceeds(std::string_view text, size_t limit)
{
    return measure(text, limit).levels > limit;
}

std::string Nesting::problem(size_t limit)
{
    return "nested too deeply: more than " + std::to_string(limit) + " levels";
}

std::string Nesting::elementsProblem(size_t limit)
{
    return "reopens too many elements: more than " + std::to_string(limit);
}

std::string Nesting::nodesProblem(size_t limit)
{
    return "makes too many nodes: more than " + std::to_string(limit);
}

std::string Nesting::parserProblem()
{
    return "holds markup the HTML parser cannot build: svg or math mixed into HTML table, select or document parts";
}

std::string Nesting::check(std::string_view text)
{
    return judge(text).problem();
}

} // namespace Quillmere::Html
