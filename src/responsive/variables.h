#pragma once

#include "karvolin/data.h"

// The personalisation data of one recipient (the member "data" of a
// request) as template data: every member of a JSON object becomes a
// variable of that name, with the template value of the member's own JSON
// type. Nothing is ever converted between text and number: null gives a
// null value, true and false booleans, an integer a 64-bit integer, a
// number written with a fraction or an exponent a double, a string a copy
// of all its bytes (NUL bytes included), an object a map keyed by member
// name (of two members with one name the first one wins), and an array a
// list in array order, nested to any depth. A value that is no object
// gives no variables: only those every Karvolin::Data has ("smarty").
//
// Ownership: every value is converted into a new object that the data
// owns; nested maps and lists are shared by the copies of the data, so a
// personalised document that copies it converts nothing again. Nothing
// refers to the JSON value afterwards. One thread at a time, as for
// Karvolin::Data. Intentionally copyable (as template data).

namespace Quillmere::JSON {
class Value;
}

namespace Quillmere::Responsive {

class Variables : public Karvolin::Data {
public:
    // One variable per member of `value` (a member named "smarty" replaces
    // the built-in variable of this data). Raises nothing but
    // std::bad_alloc.
    explicit Variables(JSON::Value const& value);

    Variables(Variables const&) = default;
    Variables& operator=(Variables const&) = default;
    ~Variables() override;
};

} // namespace Quillmere::Responsive
