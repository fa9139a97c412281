#pragma once

#include "json/value.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The spaced JSON text of a value (Value::json(): `{ "a": 1, "b": [ 2, 3 ] }`,
// `{ }` and `[ ]` when empty), measured or written by this program itself,
// byte for byte as the library writes it: names and strings as
// appendQuoted() writes them, integers in decimal, doubles with the text
// they were read from (else with 17 significant digits, and ".0" where the
// digits hold no point, as the library writes them), true, false and null.
//
// Unlike Value::json(), neither keeps a text of the library's inside the
// value (which stays as long as the value does, and grows by doubling as it
// is written), and a text is measured before it is written: so a caller can
// refuse one too large before any of it is made, and write one it takes
// into a string reserved to its size. Both walk the value from a stack of
// their own, however deep it nests.
//
// Thread safety: a pure function of the value, which must not change
// meanwhile.

namespace Quillmere::JSON {

// The size of the spaced text of `value`; once it passes `stop`, the
// measuring ends and what was measured by then (more than `stop`) is
// returned.
uint64_t spacedSize(Value const& value, uint64_t stop = UINT64_MAX);

// Appends the spaced text of `value` to `out`.
void appendSpaced(std::string& out, Value const& value);

// The library's text of a finite double that keeps no text of its own: 17
// significant digits, and ".0" after a whole number. `buffer` holds it.
std::string_view libraryDouble(double value, char (&buffer)[40]);

} // namespace Quillmere::JSON
