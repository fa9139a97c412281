#pragma once

#include "responsive/conditionbase.h"

#include <memory>
#include <vector>

// A group of conditions joined by AND or OR: {"operator": "OR", "statements":
// [...]}. "OR" in any letter case makes an OR group; anything else, or
// nothing, an AND group. Each statement is a single condition or a nested
// group, in order.
//
// Immutable once read; the statements are shared. See conditionbase.h for
// threads and failures.

namespace Quillmere::Responsive {

class Conditions : public ConditionBase {
public:
    // An empty AND group, which every recipient passes.
    Conditions() = default;

    // Reads "operator" and "statements" of `json`; anything but an object
    // gives an empty AND group.
    Conditions(Version const& version, JSON::Value const& json);

    ~Conditions() override = default;

    // An empty group matches. Otherwise the statements are tested in order
    // until the answer is known: an OR group matches with the first match,
    // an AND group fails with the first failure.
    bool match(Karvolin::Data const* data) const override;

    // True for an OR group.
    bool any() const { return _or; }

    // The statements, in order.
    std::vector<std::shared_ptr<ConditionBase const>> const& statements() const { return _statements; }

private:
    bool _or = false;
    std::vector<std::shared_ptr<ConditionBase const>> _statements;
};

} // namespace Quillmere::Responsive
