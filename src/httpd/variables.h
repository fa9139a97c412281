#pragma once

#include <cstddef>
#include <map>
#include <string>

// Variables are the decoded name=value pairs of a query string or of an
// "application/x-www-form-urlencoded" body, by name; of a name given twice
// the first value stays.
//
// Decoding: '+' is a blank; '%' and two hexadecimal digits (either case)
// are the byte they spell; a '%' not followed by two hexadecimal digits is
// kept as it is, and an escape cut short at the end is dropped.
//
// Owns its strings: intentionally copyable and movable. Used by one thread
// at a time.

namespace Quillmere::Httpd {

class Variables {
public:
    using Map = std::map<std::string, std::string>;

    Variables() = default;
    virtual ~Variables() = default;

    // Adds every '&'-separated piece of `size` bytes.
    void parse(char const* data, size_t size);

    // Adds one "name=value" piece; a piece without '=' is ignored.
    void add(char const* piece, size_t size);

    // Adds a pair given encoded.
    void add(char const* name, size_t nameSize, char const* value, size_t valueSize);

    // The value of `name`, or null.
    char const* get(char const* name) const;

    size_t size() const { return _map.size(); }
    bool empty() const { return _map.empty(); }
    Map const& map() const { return _map; }
    Map::const_iterator begin() const { return _map.begin(); }
    Map::const_iterator end() const { return _map.end(); }

    // The decoded form of `size` encoded bytes.
    static std::string decode(char const* data, size_t size);

private:
    Map _map;
};

} // namespace Quillmere::Httpd
