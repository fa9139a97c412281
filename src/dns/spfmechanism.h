#pragma once

#include "dns/spfcidr.h"
#include "dns/spfdomain.h"
#include "dnslib/ip.h"

#include <optional>

// The mechanisms of an SPF record (Spf2::Mechanism::Base and one class for
// each): a, mx, ptr, ip4, ip6, exists, include and all, each with its
// qualifier ('+', '-', '~', '?', or 0 for none, which counts as '+').
//
// Each is parsed from the text that follows its name (the end, or ':' and a
// value, or for a and mx also a '/' length) and throws std::runtime_error
// with a fixed text when that is malformed (see Record::Term). It keeps
// pointers into the record text, which the term list owns.
//
// evaluate() decides whether the client matches and tells the Procedure
// exactly once, never from inside the call: report() with the qualifier's
// result on a match (or with an error result), proceed() otherwise. The DNS
// queries go to the check's Context; a, mx, ptr, exists and include count
// against the check's limit of DNS-querying terms, and a, mx and exists
// answers with nothing in them against its limit of void lookups (Context).
//
// Intentionally copyable (copies point into the same text). Evaluation runs
// on the thread of the check's loop; the mechanism, the context and the
// procedure must outlive it.

namespace DNS {
class Response;
}

namespace Quillmere::Dns::Spf2 {
class Context;
class Procedure;
}

namespace Quillmere::Dns::Spf2::Mechanism {

class Base {
public:
    explicit Base(char qualifier) : _qualifier(qualifier) {}
    virtual ~Base() = default;

    char qualifier() const { return _qualifier; }
    // The result of a match: pass, fail, softfail or neutral.
    char const* result() const;

protected:
    char _qualifier;
};

// "a", "a:domain", with an optional dual length.
class A : public Base {
public:
    A(char qualifier, char const* rest);
    ~A() override = default;

    std::optional<Domain::Spec> const& spec() const { return _spec; }
    std::optional<Cidr::Dual> const& cidr() const { return _cidr; }

    void evaluate(Context& context, char const* domain, Procedure* procedure) const;
    // The outcomes of the address query for the client's family.
    void report(Context& context, DNS::Response const& response, Procedure* procedure) const noexcept;
    void fail(Context& context, int rcode, Procedure* procedure) const noexcept;

private:
    std::optional<Domain::Spec> _spec;
    std::optional<Cidr::Dual> _cidr;
};

// "mx", "mx:domain", with an optional dual length.
class Mx : public Base {
public:
    // The address lookups of the exchangers (in the source file).
    class Nested;

    Mx(char qualifier, char const* rest);
    ~Mx() override = default;

    std::optional<Domain::Spec> const& spec() const { return _spec; }
    std::optional<Cidr::Dual> const& cidr() const { return _cidr; }

    void evaluate(Context& context, char const* domain, Procedure* procedure) const;
    // The outcomes of the MX query.
    void process(Context& context, DNS::Response const& response, Procedure* procedure) const noexcept;
    void fail(Context& context, int rcode, Procedure* procedure) const noexcept;

private:
    std::optional<Domain::Spec> _spec;
    std::optional<Cidr::Dual> _cidr;
};

// "ptr", "ptr:domain".
class Ptr : public Base {
public:
    Ptr(char qualifier, char const* rest);
    ~Ptr() override = default;

    std::optional<Domain::Spec> const& spec() const { return _spec; }

    void evaluate(Context& context, char const* domain, Procedure* procedure) const;

private:
    std::optional<Domain::Spec> _spec;
};

// "ip4:address" or "ip6:address", with an optional prefix length
// (Length is Cidr::Ip4 or Cidr::Ip6, Family 4 or 6).
template <typename Length, int Family>
class Ip : public Base {
public:
    Ip(char qualifier, char const* rest);
    ~Ip() override = default;

    DNS::Ip const& address() const { return _address; }
    std::optional<Length> const& cidr() const { return _cidr; }

    // Whether the client lies in the network; no DNS.
    bool matches(DNS::Ip const& client) const;
    void evaluate(Context& context, char const* domain, Procedure* procedure) const;

private:
    DNS::Ip _address;
    std::optional<Length> _cidr;
};

// "exists:domain".
class Exists : public Base {
public:
    Exists(char qualifier, char const* rest);
    ~Exists() override = default;

    Domain::Spec const& spec() const { return _spec; }

    void evaluate(Context& context, char const* domain, Procedure* procedure) const;
    // The outcomes of the A query.
    void report(Context& context, DNS::Response const& response, Procedure* procedure) const noexcept;
    void fail(Context& context, int rcode, Procedure* procedure) const noexcept;

private:
    Domain::Spec _spec;
};

// "include:domain".
class Include : public Base {
public:
    Include(char qualifier, char const* rest);
    ~Include() override = default;

    Domain::Spec const& spec() const { return _spec; }

    void evaluate(Context& context, char const* domain, Procedure* procedure) const;

private:
    Domain::Spec _spec;
};

// "all".
class All : public Base {
public:
    All(char qualifier, char const* rest);
    ~All() override = default;

    void evaluate(Context& context, char const* domain, Procedure* procedure) const;
};

extern template class Ip<Cidr::Ip4, 4>;
extern template class Ip<Cidr::Ip6, 6>;

} // namespace Quillmere::Dns::Spf2::Mechanism
