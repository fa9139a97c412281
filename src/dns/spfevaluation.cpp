// Evaluation of the terms of SPF records (RFC 7208 sections 5 and 6).

#include "dns/spfcontext.h"
#include "dns/spfmechanism.h"
#include "dns/spfmodifier.h"
#include "dns/spfprocedure.h"
#include "dns/spfresult.h"
#include "dns/spfterm.h"
#include "dns/spfvalidateddomains.h"
#include "dnslib/extractor.h"
#include "dnslib/message.h"
#include "dnslib/operation.h"
#include "dnslib/record.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace Quillmere::Dns::Spf2 {

namespace {

// The address type of the client's family.
int family(Context const& context) { return context.ip().version() == 6 ? ns_t_aaaa : ns_t_a; }

// Whether the first `bits` bits of two addresses of one family agree.
bool prefix(DNS::Ip const& one, DNS::Ip const& other, int bits)
{
    if (one.version() != other.version() || one.version() == 0) return false;
    // A length of 20 gives two whole bytes and a rest of 4: the mask becomes 0xf0, so only the
    // upper half of the third byte is compared.
    auto full = static_cast<size_t>(bits / 8);
    if (full > one.size()) return false;
    if (std::memcmp(one.data(), other.data(), full) != 0) return false;
    int rest = bits % 8;
    // Returning here also keeps the read below in range: at 32 bits of an IPv4 address full is 4,
    // one past its last byte.
    if (rest == 0) return true;
    auto mask = static_cast<unsigned char>(0xff << (8 - rest));
    return (one.data()[full] & mask) == (other.data()[full] & mask);
}

// An answer address matches the client when equal, or within the prefix
// length that the mechanism gives for the client's family.
bool matches(DNS::Ip const& answer, DNS::Ip const& client, std::optional<Cidr::Dual> const& cidr)
{
    // Equality comes before the lengths, so an exact address matches even when the mechanism gives
    // no length for this family, as with a/24 and an IPv6 client.
    if (answer == client) return true;
    if (!cidr) return false;
    int bits = cidr->length(client.version());
    // The length is -1 when none is written for the family. It must not reach prefix(): its rest
    // of -1 would make the mask 0, and every address of the family would match.
    return bits >= 0 && prefix(answer, client, bits);
}

// A term's query found nothing: one more void lookup, which may be one too
// many.
void nothing(Context& context, Procedure* procedure) noexcept
{
    // voided() counts as it answers, so it is called once per empty lookup. With a limit of 2 the
    // first two let the check go on and the third ends it.
    if (context.voided()) procedure->proceed();
    else procedure->report(permerror);
}

// Starts a term's query; one that cannot be started is a permerror, told
// from the loop.
void ask(Context& context, char const* name, int type, DNS::Callbacks::Resolved const& resolved, DNS::Callbacks::Failed const& failed,
         Procedure* procedure)
{
    DNS::Operation* operation = nullptr;
    try {
        // When this throws or returns null, the relay holding the callables has already been
        // freed, so neither of them runs and the report below is the only one.
        operation = context.query(name, type, resolved, failed);
    } catch (...) {
        // a name that cannot be asked
    }
    if (operation == nullptr) context.report(procedure, permerror);
}

// The address records of the client's family in an answer, in order, until
// `visit` returns true; true then. An unreadable record throws.
template <typename Visit>
bool addresses(Context const& context, DNS::Response const& response, Visit&& visit)
{
    int type = family(context);
    int count = response.records(ns_s_an);
    for (int index = 0; index < count; ++index) {
        DNS::Answer record(response, static_cast<size_t>(index));
        if (record.type() == type && visit(DNS::Ip(record))) return true;
    }
    return false;
}

} // namespace

namespace Mechanism {

char const* Base::result() const { return Spf2::result(_qualifier); }

// Asks for the client's kind of address at the domain, or at the expanded domain-spec, and leaves
// the verdict to report() or fail(). The callables keep the term, the context and the procedure by
// address, so all three must outlive the query.
void A::evaluate(Context& context, char const* domain, Procedure* procedure) const
{
    // term() counts as it answers: the tenth term passes, the eleventh is refused. The refusal is
    // told from the loop, so the procedure is not called back from inside evaluate().
    if (!context.term()) {
        context.report(procedure, permerror);
        return;
    }
    auto start = [this, &context, procedure](char const* name) {
        ask(
            context, name, family(context),
            [this, &context, procedure](DNS::Operation const*, DNS::Response const& response) { report(context, response, procedure); },
            [this, &context, procedure](DNS::Operation const*, int rcode) { fail(context, rcode, procedure); }, procedure);
    };
    if (_spec) _spec->evaluate(context, domain, start);
    else start(domain);
}

// Tells three cases apart: a match gives the qualifier's result, addresses that do not match let
// the check go on, and an answer without an address of the client's family counts as a void
// lookup.
void A::report(Context& context, DNS::Response const& response, Procedure* procedure) const noexcept
{
    bool found = false, matched = false;
    try {
        matched = addresses(context, response, [&](DNS::Ip const& address) {
            found = true;
            return matches(address, context.ip(), _cidr);
        });
    } catch (...) {
        // an answer that cannot be read is a DNS failure
        procedure->report(temperror);
        return;
    }
    if (matched) procedure->report(result());
    else if (!found) nothing(context, procedure);
    else procedure->proceed();
}

void A::fail(Context& context, int rcode, Procedure* procedure) const noexcept
{
    if (rcode == ns_r_nxdomain) nothing(context, procedure);
    else procedure->report(temperror);
}

// The address lookups of one mx mechanism's exchangers, all at once; the
// first match or hard failure decides and cancels the rest.
//
// Listed in the check's in-flight registry: a check abandoned or ended
// first ends it without a word.
class Mx::Nested final : public DNS::Handler, private Internal::Registered {
public:
    Nested(Context& context, std::optional<Cidr::Dual> const* cidr, char const* result, Procedure* procedure)
        : _ip(&context.ip()), _cidr(cidr), _result(result), _procedure(procedure)
    {
        enroll(context.inflight());
    }
    Nested(Nested const&) = delete;
    Nested& operator=(Nested const&) = delete;

    void onResolved(DNS::Operation const* operation, DNS::Response const& response) override
    {
        // The answered lookup leaves the list first: end() must not cancel it, and an empty list
        // afterwards means it was the last one.
        if (!release(operation)) return;
        bool matched = false;
        try {
            int type = _ip->version() == 6 ? ns_t_aaaa : ns_t_a;
            int count = response.records(ns_s_an);
            for (int index = 0; index < count && !matched; ++index) {
                DNS::Answer record(response, static_cast<size_t>(index));
                matched = record.type() == type && matches(DNS::Ip(record), *_ip, *_cidr);
            }
        } catch (...) {
            // end() deletes this object, so no member may be used after it; hence the return.
            end(temperror);
            return;
        }
        // Without a match the others are awaited: with three exchangers, two misses only shorten
        // the list and the third lets the check go on. Empty answers here are not counted as void
        // lookups.
        if (matched) end(_result);
        else if (_pending.empty()) end(nullptr);
    }

    void onFailure(DNS::Operation const* operation, int rcode) override
    {
        if (!release(operation)) return;
        // An exchanger that does not exist just fails to match, but another failure decides at
        // once, even if a pending lookup could still have matched.
        if (rcode != ns_r_nxdomain) end(temperror);
        else if (_pending.empty()) end(nullptr);
    }

    // Only this object cancels its lookups, and it is done with them then.
    void onCancelled(DNS::Operation const*) override {}

    // Cancels what is still pending, goes, and tells the procedure the
    // result (null: no match).
    void end(char const* result) noexcept
    {
        // The list is emptied before cancelling, so a callback arriving meanwhile finds nothing
        // pending and cannot end the object a second time.
        std::vector<DNS::Operation*> pending = std::move(_pending);
        _pending.clear();
        Procedure* procedure = _procedure;
        // The lookups hold this object as their handler, so they are cancelled before it is
        // deleted.
        for (DNS::Operation* operation : pending) operation->cancel();
        delete this;
        if (result != nullptr) procedure->report(result);
        else procedure->proceed();
    }

    // Lookups started and not yet answered. process() fills it; release() and end() empty it.
    std::vector<DNS::Operation*> _pending;

private:
    ~Nested() override = default;

    void discard() noexcept override { delete this; }

    bool release(DNS::Operation const* operation)
    {
        auto found = std::find(_pending.begin(), _pending.end(), operation);
        if (operation == nullptr || found == _pending.end()) return false;
        _pending.erase(found);
        return true;
    }

    DNS::Ip const* _ip;
    std::optional<Cidr::Dual> const* _cidr;
    char const* _result;
    Procedure* _procedure;
};

// Works in two stages: the MX query here, then an address lookup per exchanger, started by
// process(). The whole mechanism counts as one term however many exchangers it has.
void Mx::evaluate(Context& context, char const* domain, Procedure* procedure) const
{
    if (!context.term()) {
        context.report(procedure, permerror);
        return;
    }
    auto start = [this, &context, procedure](char const* name) {
        ask(
            context, name, ns_t_mx,
            [this, &context, procedure](DNS::Operation const*, DNS::Response const& response) { process(context, response, procedure); },
            [this, &context, procedure](DNS::Operation const*, int rcode) { fail(context, rcode, procedure); }, procedure);
    };
    if (_spec) _spec->evaluate(context, domain, start);
    else start(domain);
}

void Mx::process(Context& context, DNS::Response const& response, Procedure* procedure) const noexcept
{
    std::vector<std::string> exchangers;
    Nested* nested = nullptr;
    try {
        int count = response.records(ns_s_an);
        for (int index = 0; index < count; ++index) {
            DNS::Answer record(response, static_cast<size_t>(index));
            if (record.type() != ns_t_mx) continue;
            exchangers.emplace_back(DNS::MX(response, record).exchange());
        }
        // Ten exchangers pass; eleven leave nested null, which becomes permerror below. Repeated
        // and empty names count too.
        if (!exchangers.empty() && exchangers.size() <= Context::maximumExchangers) {
            nested = new Nested(context, &_cidr, result(), procedure);
            nested->_pending.reserve(exchangers.size()); // a started lookup must find its place
        }
    } catch (...) {
        if (nested != nullptr) nested->end(temperror);
        else procedure->report(temperror);
        return;
    }
    if (exchangers.empty()) return nothing(context, procedure);
    // More exchangers than a check may ask for is the record's own fault.
    if (nested == nullptr) return procedure->report(permerror);
    int type = family(context);
    for (std::string const& exchanger : exchangers) {
        if (exchanger.empty()) continue; // a null MX names no host
        DNS::Operation* operation = nullptr;
        try {
            operation = context.query(exchanger.c_str(), type, nested);
        } catch (...) {
            // an exchanger that cannot be asked does not match
        }
        if (operation != nullptr) nested->_pending.push_back(operation);
    }
    // When no lookup could be started, no answer will come to end the object, so it ends here as
    // no match.
    if (nested->_pending.empty()) nested->end(nullptr);
}

void Mx::fail(Context& context, int rcode, Procedure* procedure) const noexcept
{
    if (rcode == ns_r_nxdomain) nothing(context, procedure);
    else procedure->report(temperror);
}

// Waits for the client's validated names, then expands the target if a domain-spec is given, and
// matches when the names cover it. No void lookup is counted here.
void Ptr::evaluate(Context& context, char const* domain, Procedure* procedure) const
{
    if (!context.term()) {
        context.report(procedure, permerror);
        return;
    }
    auto decide = [this, procedure](ValidatedDomains const& names, char const* target) {
        if (names.covers(target)) procedure->report(result());
        else procedure->proceed();
    };
    // Copied because the list may arrive after this call has returned, when the caller's text need
    // no longer exist.
    std::string current(domain);
    context.domains([this, &context, current, decide](ValidatedDomains const& names) {
        if (!_spec) return decide(names, current.c_str());
        _spec->evaluate(context, current.c_str(), [&names, decide](char const* target) { decide(names, target); });
    });
}

template <typename Length, int Family>
bool Ip<Length, Family>::matches(DNS::Ip const& client) const
{
    if (client.version() != Family) return false;
    if (client == _address) return true;
    return _cidr && prefix(client, _address, _cidr->length());
}

template <typename Length, int Family>
void Ip<Length, Family>::evaluate(Context& context, char const*, Procedure* procedure) const
{
    // No DNS is asked, so no term is counted; both outcomes still reach the procedure from the
    // loop, not from inside this call.
    if (matches(context.ip())) context.report(procedure, result());
    else context.tick([procedure] { procedure->proceed(); });
}

// The template bodies are defined in this file, so each pair of length type and family used
// elsewhere must be instantiated here or linking fails.
template bool Ip<Cidr::Ip4, 4>::matches(DNS::Ip const&) const;
template bool Ip<Cidr::Ip6, 6>::matches(DNS::Ip const&) const;
template void Ip<Cidr::Ip4, 4>::evaluate(Context&, char const*, Procedure*) const;
template void Ip<Cidr::Ip6, 6>::evaluate(Context&, char const*, Procedure*) const;

void Exists::evaluate(Context& context, char const* domain, Procedure* procedure) const
{
    if (!context.term()) {
        context.report(procedure, permerror);
        return;
    }
    // An A query whatever the client's family.
    _spec.evaluate(context, domain, [this, &context, procedure](char const* name) {
        ask(
            context, name, ns_t_a,
            [this, &context, procedure](DNS::Operation const*, DNS::Response const& response) { report(context, response, procedure); },
            [this, &context, procedure](DNS::Operation const*, int rcode) { fail(context, rcode, procedure); }, procedure);
    });
}

void Exists::report(Context& context, DNS::Response const& response, Procedure* procedure) const noexcept
{
    bool found = false;
    try {
        int count = response.records(ns_s_an);
        // One A record is enough, whatever its address; the records after it are not read.
        for (int index = 0; index < count && !found; ++index) found = DNS::Answer(response, static_cast<size_t>(index)).type() == ns_t_a;
    } catch (...) {
        procedure->report(temperror);
        return;
    }
    if (found) procedure->report(result());
    else nothing(context, procedure);
}

void Exists::fail(Context& context, int rcode, Procedure* procedure) const noexcept
{
    if (rcode == ns_r_nxdomain) nothing(context, procedure);
    else procedure->report(temperror);
}

void Include::evaluate(Context& context, char const* domain, Procedure* procedure) const
{
    if (!context.term()) {
        context.report(procedure, permerror);
        return;
    }
    _spec.evaluate(context, domain, [this, procedure](char const* name) {
        // RFC 7208 section 5.2: only a pass of the included record matches.
        procedure->lookup(name, false, [this, procedure](char const*, char const* outcome) {
            // Outcomes are compared by pointer, so lookup must deliver the shared constants, not
            // equal text. On a match the include's own qualifier gives the result. Whatever is
            // left at the end, such as a domain without a record, becomes permerror.
            if (outcome == pass) procedure->report(result());
            else if (outcome == fail || outcome == softfail || outcome == neutral) procedure->proceed();
            else if (outcome == temperror) procedure->report(temperror);
            else procedure->report(permerror);
        });
    });
}

void All::evaluate(Context& context, char const*, Procedure* procedure) const { context.report(procedure, result()); }

} // namespace Mechanism

namespace Modifier {

void Redirect::evaluate(Context& context, char const* domain, Procedure* procedure) const
{
    if (!context.term()) {
        context.report(procedure, permerror);
        return;
    }
    // The outcome for the new domain is handed on as it stands, without the qualifier and the
    // mapping that include applies.
    _spec.evaluate(context, domain, [procedure](char const* name) {
        procedure->lookup(name, true, [procedure](char const*, char const* outcome) { procedure->report(outcome); });
    });
}

} // namespace Modifier

namespace Record {

void Term::evaluate(Context& context, char const* domain, Procedure* procedure) const
{
    std::visit(
        [&](auto const& term) {
            using Type = std::decay_t<decltype(term)>;
            // An empty term, exp and unknown modifiers have nothing to evaluate, so asking for it
            // is answered with permerror. The test must be constexpr: the call in the other branch
            // would not compile for monostate.
            if constexpr (std::is_same_v<Type, std::monostate> || std::is_same_v<Type, Modifier::Exp> ||
                          std::is_same_v<Type, Modifier::Unknown>) {
                context.report(procedure, permerror);
            } else {
                term.evaluate(context, domain, procedure);
            }
        },
        _term);
}

} // namespace Record

} // namespace Quillmere::Dns::Spf2
