#pragma once

// The path of the running executable, read from /proc/self/exe, for the
// client properties "product" and "connection_name". Converts to the empty
// string when the link cannot be read. Plain value.

#include <string>

namespace AMQP {

class ProgramName {
public:
    ProgramName();
    virtual ~ProgramName() = default;
    operator const char*() const { return _valid ? _path : ""; }

private:
    char _path[4096];
    bool _valid;
};

// The system name, node name, release and version from uname(), joined by
// blanks, for the client property "platform"; empty when uname fails.
class PlatformName {
public:
    PlatformName();
    virtual ~PlatformName() = default;
    operator const char*() const { return _text.c_str(); }

private:
    std::string _text;
};

} // namespace AMQP
