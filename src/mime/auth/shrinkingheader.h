#pragma once

#include "mime/reverseheaderiterator.h"

#include <cstddef>
#include <map>
#include <string>

// The picker that hands out the instances of a header field name from the
// bottom of a header upwards, as a DKIM verifier selects the fields that an
// h= list names (RFC 6376 section 5.4.2): the first mention of a name gives
// the last field of that name, the second mention the one above it, and so
// on; a mention beyond the number of instances gives nothing. Names are
// compared without regard to ASCII case.
//
// Each name keeps its place, so a list that names a field n times costs n
// steps, however long the header. Points at the header, which must outlive
// it and stay unchanged while it is used. Not copyable (its places point
// into its own map); not thread-safe.

namespace Quillmere::Mime {

class Header;
class Line;

class ShrinkingHeader {
public:
    explicit ShrinkingHeader(Header const& header) : _header(&header) {}

    ShrinkingHeader(ShrinkingHeader const&) = delete;
    ShrinkingHeader& operator=(ShrinkingHeader const&) = delete;
    virtual ~ShrinkingHeader() = default;

    // The next instance of the field `name` (`size` bytes at `name`), or
    // null when there is none left (or for an empty name). The line belongs
    // to the header.
    Line const* next(char const* name, size_t size);

    // The same for a name in a string.
    Line const* next(std::string const& name) { return next(name.data(), name.size()); }

private:
    Header const* _header;
    // For every name handed out before (in lower case), the place of the
    // instance handed out last.
    std::map<std::string, ReverseHeaderIterator> _taken;
};

} // namespace Quillmere::Mime
