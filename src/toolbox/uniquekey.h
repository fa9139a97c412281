#pragma once

#include <string>

// A fresh unique key: 36 characters of UUID text when libuuid is installed,
// else 32 lower-case hexadecimal digits from the per-thread random generator.
// Intentionally copyable (it is a std::string).

namespace Quillmere::Toolbox {

class UniqueKey : public std::string {
public:
    UniqueKey();

    // The key made without libuuid: 32 hexadecimal digits.
    static std::string random();
};

} // namespace Quillmere::Toolbox
