#pragma once

#include "mime/encodable.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// The list of signed header field names of a DKIM signature (the h= tag,
// RFC 6376 section 3.5): names separated by ":", with white space around
// the colons. Names are kept in the order written, duplicates and case as
// they are; a name listed n times signs n instances of the field.
//
// Reading stops at the first place where no further name follows (a
// trailing ":" is thus ignored); only an empty first name is an error.
//
// Writing (encode, Result form) joins the names with ":" and puts a blank
// where the line would pass 74 characters (counting "h=" in front of the
// list). The blanks are places to fold: written through a WordWrap, the
// field folds there; readers drop the white space again.
//
// Owns its names. A value: intentionally copyable; keeps no cache, so
// several threads may write one object at once.

namespace Quillmere::Mime {

class DkimHeaderFields : public Encodable {
public:
    // An empty list.
    DkimHeaderFields() = default;

    // Reads the list at the start of `length` bytes at `text` (white space
    // before it included). Throws std::runtime_error "field name requires at
    // least one character" when no name comes first.
    DkimHeaderFields(char const* text, size_t length);

    // The list of `names`, as given.
    explicit DkimHeaderFields(std::vector<std::string> names);

    DkimHeaderFields(DkimHeaderFields const&) = default;
    DkimHeaderFields& operator=(DkimHeaderFields const&) = default;
    DkimHeaderFields(DkimHeaderFields&&) = default;
    DkimHeaderFields& operator=(DkimHeaderFields&&) = default;
    ~DkimHeaderFields() override = default;

    // The names in order.
    std::vector<std::string> const& names() const { return _names; }

    // Adds a name at the end.
    void add(std::string name) { _names.push_back(std::move(name)); }

    // True for a list without names.
    bool empty() const { return _names.empty(); }

    // The bytes the reading constructor took; 0 for a list not read.
    size_t consumed() const { return _consumed; }

    // True when one of the names equals `name` without regard to ASCII case.
    bool contains(char const* name) const;

    using Encodable::encode;

    // Writes the names joined by ":" with blanks to fold at (see above);
    // nothing for an empty list. The names go out with `stable`, the
    // separators as stable text.
    size_t encode(Capabilities const& caps, Filter::Result* out, bool stable) const override;

private:
    std::vector<std::string> _names;
    size_t _consumed = 0;
};

} // namespace Quillmere::Mime
