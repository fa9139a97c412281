#pragma once

#include <cstddef>

// One header line of a request ("Name: value"), parsed in place: the colon
// and the CR behind the value are overwritten with NULs, so name() and
// value() are C strings.
//
// It points into the buffer of the Header that parsed it and lives as long
// as that header. Copyable along with its header only (Header rebases it).

namespace Quillmere::Httpd {

class Header;

class Line {
public:
    Line(char const* name, size_t nameSize, char const* value, size_t valueSize)
        : _name(name), _nameSize(nameSize), _value(value), _valueSize(valueSize)
    {
    }
    virtual ~Line() = default;

    // The name as sent, NUL-terminated, and its length.
    char const* name() const { return _name; }
    size_t nameSize() const { return _nameSize; }

    // The value behind the colon without its leading blanks (trailing ones
    // stay), NUL-terminated, and its length.
    char const* value() const { return _value; }
    size_t valueSize() const { return _valueSize; }

    // Whether the name is `name` in any case of ASCII letters.
    bool equals(char const* name) const;

private:
    friend class Header;

    char const* _name;
    size_t _nameSize;
    char const* _value;
    size_t _valueSize;
};

} // namespace Quillmere::Httpd
