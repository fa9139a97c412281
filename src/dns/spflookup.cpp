#include "dns/spflookup.h"

#include "dns/exception.h"
#include "dns/spfcontext.h"
#include "dns/spfrecord.h"
#include "dns/spfresult.h"
#include "event/failure.h"

#include <stdexcept>
#include <utility>

namespace Quillmere::Dns::Spf2 {

Lookup::Lookup(Context* context, std::string domain, bool nested, Callback callback)
    : _context(context), _domain(std::move(domain)), _nested(nested), _callback(std::move(callback))
{
    enroll(context->inflight());
}

void Lookup::start(Context* context, std::string domain, bool nested, Callback callback)
{
    auto* lookup = new Lookup(context, std::move(domain), nested, std::move(callback));
    DNS::Operation* operation = nullptr;
    try {
        operation = context->query(lookup->_domain.c_str(), ns_t_txt, lookup);
    } catch (...) {
        // a name that cannot be asked has no record
    }
    if (operation != nullptr) return;
    try {
        context->tick([lookup] { lookup->report(lookup->_nested ? permerror : none); });
    } catch (...) {
        delete lookup;
        throw;
    }
}

void Lookup::check(std::shared_ptr<Context> const& context, std::string domain, Callback callback)
{
    start(context.get(), std::move(domain), false,
          [context, callback = std::move(callback)](char const* domain, char const* result) { callback(domain, result); });
}

void Lookup::onResolved(DNS::Operation const*, DNS::Response const& response)
{
    char const* outcome = nullptr;
    try {
        SpfRecords records(response);
        // RFC 7208 section 4.5: one policy or none at all.
        if (records.size() > 1) outcome = permerror;
        else _record.emplace(records[0].rules(), records[0].size());
    } catch (Exception const&) {
        outcome = _nested ? permerror : none; // no SPF record among the answers
    } catch (std::runtime_error const&) {
        outcome = permerror; // the record does not parse
    } catch (...) {
        outcome = temperror;
    }
    if (outcome != nullptr) report(outcome);
    else proceed();
}

void Lookup::onFailure(DNS::Operation const*, int rcode)
{
    if (rcode == ns_r_nxdomain) report(_nested ? permerror : none);
    else report(temperror);
}

void Lookup::onCancelled(DNS::Operation const*) { report(temperror); }

void Lookup::report(char const* result) noexcept
{
    // The lookup is gone before its receiver runs: the receiver may end the
    // whole check, and with it the context.
    Callback callback = std::move(_callback);
    std::string domain = std::move(_domain);
    delete this;
    try {
        if (callback) callback(domain.c_str(), result);
    } catch (...) {
        Event::reportException("SPF check handler");
    }
}

void Lookup::proceed() noexcept
{
    try {
        if (!_record) throw std::logic_error("no record to evaluate");
        Record::Terms const& terms = *_record;
        if (_next < terms.mechanisms()) {
            Record::Term const& term = terms[_next++];
            term.evaluate(*_context, _domain.c_str(), this);
            return;
        }
        // Once the mechanisms are done, the redirect (at most once).
        if (_next++ == terms.mechanisms()) {
            for (size_t index = terms.mechanisms(); index < terms.size(); ++index) {
                if (terms[index].kind() != Record::Term::redirect) continue;
                terms[index].evaluate(*_context, _domain.c_str(), this);
                return;
            }
        }
    } catch (...) {
        // nothing was started for the term: the record cannot be evaluated
        report(permerror);
        return;
    }
    report(neutral);
}

void Lookup::lookup(char const* domain, bool nested, std::function<void(char const*, char const*)> const& callback) noexcept
{
    try {
        start(_context, domain, nested, callback);
    } catch (...) {
        report(temperror);
    }
}

} // namespace Quillmere::Dns::Spf2
