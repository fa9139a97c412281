#pragma once

#include "dns/spfterm.h"

#include <cstddef>
#include <vector>

// A parsed SPF record: the text after "v=spf1" split at white space into
// terms, mechanisms first in record order, then modifiers in record order,
// so the record is evaluated as mechanisms and then, when none matched, its
// redirect, wherever the redirect was written.
//
// Parsing never touches DNS. The first error ends it: the constructor
// throws std::runtime_error with the term's error text (Record::Term), or
// "more than one redirect" / "more than one exp" / "non-printable character
// in record"; no partial record is left.
//
// The term list owns a copy of the text, into which every term points.
// Movable (the copy moves with it), not copyable. Read-only after
// construction; any thread may read it.

namespace Quillmere::Dns::Spf2::Record {

class Terms {
public:
    // Parses `size` characters of `text` (leading white space already
    // removed). A NUL among them throws "non-printable character in
    // record".
    Terms(char const* text, unsigned long size);
    Terms(Terms&&) = default;
    Terms& operator=(Terms&&) = default;
    Terms(Terms const&) = delete;
    Terms& operator=(Terms const&) = delete;
    virtual ~Terms() = default;

    std::vector<Term> const& terms() const { return _terms; }
    size_t size() const { return _terms.size(); }
    Term const& operator[](size_t index) const { return _terms[index]; }
    // The number of mechanisms, which come first.
    size_t mechanisms() const { return _mechanisms; }

private:
    std::vector<char> _text;
    std::vector<Term> _terms;
    size_t _mechanisms = 0;
};

} // namespace Quillmere::Dns::Spf2::Record
