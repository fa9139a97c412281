#pragma once

#include <cstddef>
#include <string>

// FixedHeaders is the block of request header lines that a download client
// adds to every request, right behind the request line, in the order they
// were appended (the service adds its "user-agent" here). It remembers
// whether a "host" or a "user-agent" header is among them, since the
// connection then leaves out its own.
//
// A plain value: intentionally copyable. Not thread-safe; a client reads it
// on its loop's thread.

namespace Quillmere::Browse {

class FixedHeaders {
public:
    FixedHeaders() = default;
    virtual ~FixedHeaders() = default;

    // Appends a whole line (without CR LF) and CR LF; returns length + 2.
    size_t append(char const* line, size_t length);

    // Appends "name: value" and CR LF; returns namesize + valuesize + 4.
    size_t append(char const* name, size_t namesize, char const* value, size_t valuesize);

    // The lines, each ending in CR LF.
    std::string const& text() const { return _text; }

    // Whether a host header, or a user-agent header, is among the lines.
    bool host() const { return _host; }
    bool useragent() const { return _useragent; }

    // The tests both append operations use: a whole line that begins with
    // the name and a colon, or a name alone (both without regard to case).
    static bool isHostLine(char const* line, size_t length);
    static bool isUseragentLine(char const* line, size_t length);
    static bool isHostName(char const* name, size_t size);
    static bool isUseragentName(char const* name, size_t size);

private:
    std::string _text;
    bool _host = false;
    bool _useragent = false;
};

} // namespace Quillmere::Browse
