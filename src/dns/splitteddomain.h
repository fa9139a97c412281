#pragma once

#include <cstddef>
#include <vector>

// The tails of a domain name: the name itself, then the text after each dot,
// in order. Splitting stops at a dot followed by another dot or by the end
// of the text (an empty label, a trailing dot). The tails point into the
// name, which must outlive the object. Not copied by the program; copies
// point into the same name.

namespace Quillmere::Dns {

class SplittedDomain {
public:
    explicit SplittedDomain(char const* name);
    virtual ~SplittedDomain() = default;

    size_t size() const { return _tails.size(); }
    bool empty() const { return _tails.empty(); }
    char const* operator[](size_t index) const { return _tails[index]; }

private:
    std::vector<char const*> _tails;
};

} // namespace Quillmere::Dns
