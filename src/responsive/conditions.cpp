/*
 * Builds a tree of tests through create() and evaluates it with one loop that serves both kinds of
 * group.
 */
#include "responsive/conditions.h"

#include "json/value.h"

#include <strings.h>

namespace Quillmere::Responsive {

Conditions::Conditions(Version const& version, JSON::Value const& json)
{
    if (!json.isObject()) return;
    char const* op = json.get("operator").c_str();
    _or = op != nullptr && strcasecmp(op, "OR") == 0;
    JSON::Value const statements = json.get("statements");
    size_t const count = statements.isArray() ? statements.size() : 0;
    _statements.reserve(count);
    for (size_t index = 0; index < count; ++index) _statements.push_back(create(version, statements.element(index)));
}

bool Conditions::match(Karvolin::Data const* data) const
{
    if (_statements.empty()) return true;
    for (auto const& statement : _statements) {
        // The result that settles a group equals _or. In an AND group, true then false returns
        // false at the second statement; if none settles it, the answer is !_or.
        if (statement->match(data) == _or) return _or;
    }
    return !_or;
}

} // namespace Quillmere::Responsive
