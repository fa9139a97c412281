#pragma once

#include <string>
#include <vector>

// Running Python's own codecs (quopri, base64, email.header) as a second,
// independent implementation to check ours against.

namespace FilterTest {

// Runs one python3 for a whole table of inputs: `script` defines a function
// `convert(data)` that takes the bytes of one input and returns bytes; the
// answers come back in the order of the inputs. Starting the interpreter
// costs far more than any conversion, so a table is one start, not one per
// case. Fails the calling test (and returns empty answers) when python3
// cannot be run, ends with an error or answers something unreadable.
std::vector<std::string> python(std::string const& script, std::vector<std::string> const& inputs);

// The same for a single input.
std::string python(std::string const& script, std::string const& input);

} // namespace FilterTest
