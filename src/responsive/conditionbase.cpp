/*
 * Chooses the concrete test for a piece of JSON; Conditions calls create() again for its
 * statements, which is how groups nest.
 */
#include "responsive/conditionbase.h"

#include "json/value.h"
#include "responsive/condition.h"
#include "responsive/conditions.h"

namespace Quillmere::Responsive {

std::shared_ptr<ConditionBase const> ConditionBase::create(Version const& version, JSON::Value const& json)
{
    if (json.contains("statements")) return std::make_shared<Conditions const>(version, json);
    return std::make_shared<Condition const>(version, json);
}

} // namespace Quillmere::Responsive
