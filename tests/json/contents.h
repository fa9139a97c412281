#pragma once

// The names and strings of a JSON text, as the walk reads them
// (json/walker.h) and as the parse read them into a value, in one form to
// compare them by: each as "n" (a member's name) or "s" (a string value),
// its bytes and a line break, in the order of the text. For a value whose
// objects name no member twice, both give the same text; the walk also
// counts the values it meets.
//
// Header only: the tests and the fuzz target share it.

#include "json/value.h"
#include "json/walker.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace JsonTest {

// The number of values in a parsed value, itself included.
inline size_t values(Quillmere::JSON::Value const& value)
{
    using Quillmere::JSON::Value;
    size_t count = 1;
    value.members([&count](char const*, Value const& member) { count += values(member); });
    for (size_t i = 0; value.isArray() && i < value.size(); ++i) count += values(value.element(i));
    return count;
}

// The names and strings of a parsed value.
inline void contents(Quillmere::JSON::Value const& value, std::string& out)
{
    using Quillmere::JSON::Value;
    if (value.isString()) out += "s" + std::string(value.c_str(), value.size()) + '\n';
    value.members([&out](char const* name, Value const& member) {
        out += "n" + std::string(name) + '\n';
        contents(member, out);
    });
    for (size_t i = 0; value.isArray() && i < value.size(); ++i) contents(value.element(i), out);
}

// The names and strings the walk meets, and its values.
struct Walked {
    std::string out;
    size_t values = 0;

    bool open(char, char const*)
    {
        ++values;
        return true;
    }
    bool close(char const*) { return true; }
    bool scalar(std::string_view)
    {
        ++values;
        return true;
    }
    bool string(Quillmere::JSON::Walker::String const& value)
    {
        out += "s" + std::string(value.read(_buffer)) + '\n';
        ++values;
        return true;
    }
    bool member(Quillmere::JSON::Walker::String const& name)
    {
        out += "n" + std::string(name.name(_buffer)) + '\n';
        return true;
    }

private:
    std::string _buffer;
};

} // namespace JsonTest
