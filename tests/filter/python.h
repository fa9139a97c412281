#pragma once

#include <string>

// Running Python's own codecs (quopri, base64, email.header) as a second,
// independent implementation to check ours against.

namespace FilterTest {

// Runs `script` with python3; the script finds `input` in the file named by
// sys.argv[1] and writes its answer on standard output, which is returned.
// Fails the calling test (and returns "") when python3 cannot be run or
// ends with an error.
std::string python(std::string const& script, std::string const& input);

} // namespace FilterTest
