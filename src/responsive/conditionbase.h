#pragma once

#include <memory>

// One test over a recipient's personalisation data: a single comparison
// (Condition) or a group of tests joined by AND or OR (Conditions).
//
// Conditions are read once with their element and shared, immutable, by all
// its copies (through std::shared_ptr<ConditionBase const>); only the
// compiled field template of a Condition is filled in later, without a lock,
// so one conversion matches at a time, on one thread. Reading and matching
// never fail: unknown texts fall back to defaults and template errors to the
// template's source.

namespace Karvolin {
class Data;
}

namespace Quillmere::JSON {
class Value;
}

namespace Quillmere::Responsive {

class Version;

class ConditionBase {
public:
    virtual ~ConditionBase() = default;

    // Whether the recipient's data passes the test. `data` is the element's
    // personalisation data, null in an element that was not personalised.
    virtual bool match(Karvolin::Data const* data) const = 0;

    // A group when `json` is an object with a member "statements" (or an
    // array holding the string "statements"), otherwise a single comparison
    // read from it. Never null.
    static std::shared_ptr<ConditionBase const> create(Version const& version, JSON::Value const& json);

protected:
    // Copied only as the concrete class (a group copies its shared
    // statements), never sliced through the base.
    ConditionBase() = default;
    ConditionBase(ConditionBase const&) = default;
    ConditionBase& operator=(ConditionBase const&) = default;
};

} // namespace Quillmere::Responsive
