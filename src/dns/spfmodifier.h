#pragma once

#include "dns/spfdomain.h"

// The modifiers of an SPF record: redirect=domain, exp=domain, and any other
// name=value, whose value must be a valid macro-string and is then dropped.
// Modifiers have no qualifier.
//
// Each is parsed from the text after "=" (after the whole term for an
// unknown one) and throws std::runtime_error with a fixed text when it is
// malformed (see Record::Term). Intentionally copyable (copies point into
// the same record text, which the term list owns).

namespace Quillmere::Dns::Spf2 {
class Context;
class Procedure;
}

namespace Quillmere::Dns::Spf2::Modifier {

// redirect=domain-spec: when no mechanism matched, the record's result is
// that of the named domain's record.
class Redirect {
public:
    // `value` is the text after "=".
    explicit Redirect(char const* value);
    virtual ~Redirect() = default;

    Domain::Spec const& spec() const { return _spec; }

    // Counts as a DNS-querying term; tells the procedure the target's result
    // (permerror when the target has no record), never from inside the call.
    void evaluate(Context& context, char const* domain, Procedure* procedure) const;

private:
    Domain::Spec _spec;
};

// exp=domain-spec: read and checked, never evaluated (no explanation is
// produced).
class Exp {
public:
    explicit Exp(char const* value);
    virtual ~Exp() = default;

    Domain::Spec const& spec() const { return _spec; }

private:
    Domain::Spec _spec;
};

// Any other modifier: a name of letters, digits, '_', '-' and '.' starting
// with a letter, '=', and a macro-string.
class Unknown {
public:
    // `term` is the whole term.
    explicit Unknown(char const* term);
    virtual ~Unknown() = default;
};

} // namespace Quillmere::Dns::Spf2::Modifier
