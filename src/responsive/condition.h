#pragma once

#include "responsive/conditionbase.h"
#include "responsive/template.h"

#include <cstdint>
#include <optional>
#include <string>

// One comparison of a personalised field with a fixed value:
// {"field": "{$age}", "operator": ">=", "value": 18}.
//
// The field is a template rendered with the recipient's data. Field and
// value are compared as 64-bit integers when both are whole decimal
// numbers (blanks around them and a sign allowed; a JSON number or boolean
// value is always a number, a fraction cut toward zero), and as text
// otherwise: "==" and "!=" ("<>") compare the bytes, the ordering operators
// are false. So "010" equals 10, while "0x10", "abc" and "7 days" are texts
// and never equal a number. A missing or unknown operator is "==".
//
// Immutable once read, except for the compiled field template. See
// conditionbase.h for threads and failures.

namespace Quillmere::Responsive {

class Condition : public ConditionBase {
public:
    enum Operator : uint8_t { Equal = 0, Differ = 1, Greater = 2, GreaterOrEqual = 3, Less = 4, LessOrEqual = 5 };

    // Reads "field", "operator" and "value" of `json`; a value that is no
    // object reads as a condition with every member missing.
    Condition(Version const& version, JSON::Value const& json);
    ~Condition() override = default;

    // Renders the field (leniently: a template that fails gives its source;
    // without data the source itself is compared) and compares it.
    bool match(Karvolin::Data const* data) const override;

    // Whether a rendered field text `field` passes the comparison.
    bool compare(std::string const& field) const;

    // The decimal integer that `text` holds whole, apart from surrounding
    // blanks and one leading sign; none for anything else or a number
    // beyond the 64-bit range.
    static std::optional<int64_t> number(std::string const& text);

    // The operator code.
    Operator op() const { return _operator; }

private:
    Operator _operator = Equal;
    Template _field;
    std::string _text;
    std::optional<int64_t> _number;
};

} // namespace Quillmere::Responsive
