#pragma once

#include "dns/spfmechanism.h"
#include "dns/spfmodifier.h"

#include <variant>

// One term of an SPF record: a mechanism with its qualifier, or a modifier.
//
// Names are matched without regard to case, and a mechanism name counts only
// when the end of the term, ':' or (for a and mx) '/' follows it, so
// "allow=1" is a modifier. A term that is no mechanism must be a modifier:
// "redirect=", "exp=" or name=value. Every syntax error throws
// std::runtime_error with a fixed text:
//
//   a, mx          "trailing bytes in mechanism a" (mx), the CIDR and
//                  domain-spec errors
//   ptr, exists,   "trailing bytes in mechanism ptr" (exists, include);
//   include        "value missing for mechanism exists" (include)
//   ip4, ip6       "mechanism ip4 with no value" (ip6), "syntax error in ip
//                  address", "trailing characters behind ip4/ip6
//                  mechanism", "invalid IP address supplied", the CIDR errors
//   all            "mechanism all cannot have parameters"
//   modifiers      "modifiers with a qualifier are not allowed", "value
//                  missing for modifier redirect" (exp), "trailing bytes in
//                  modifier redirect" (exp), "missing '=' for unknown
//                  modifier", "unknown-modifier does not start with alpha",
//                  "syntax error in modifier name", the macro errors
//
// The term points into the token it was parsed from, which the term list
// owns. Intentionally copyable (copies point into the same text).

namespace Quillmere::Dns::Spf2 {
class Context;
class Procedure;
}

namespace Quillmere::Dns::Spf2::Record {

class Term {
public:
    // The kinds, in this fixed order: 0 to 7 are mechanisms, 8 to 10
    // modifiers.
    enum Kind : int { a = 0, mx, ptr, ip4, ip6, exists, include, all, redirect, exp, unknown };

    // One alternative per kind, at index kind + 1.
    using Value = std::variant<std::monostate, Mechanism::A, Mechanism::Mx, Mechanism::Ptr, Mechanism::Ip<Cidr::Ip4, 4>,
                               Mechanism::Ip<Cidr::Ip6, 6>, Mechanism::Exists, Mechanism::Include, Mechanism::All,
                               Modifier::Redirect, Modifier::Exp, Modifier::Unknown>;

    // Parses one token (NUL-terminated, no white space). Throws the errors
    // above.
    explicit Term(char const* token);
    virtual ~Term() = default;

    int kind() const { return _kind; }
    bool mechanism() const { return _kind <= all; }
    Value const& value() const { return _term; }

    // Evaluates the term for the record of `domain` and tells the procedure
    // its outcome once, never from inside this call. Modifiers other than
    // redirect report permerror (the record never evaluates them).
    // REQUIRES: the term, `context` and `procedure` outlive the outcome.
    void evaluate(Context& context, char const* domain, Procedure* procedure) const;

private:
    int _kind = unknown;
    Value _term;
};

} // namespace Quillmere::Dns::Spf2::Record
