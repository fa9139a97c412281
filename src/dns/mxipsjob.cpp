/*
 * Runs a two-stage lookup driven by callbacks: the answer to the MX query goes to proceed(), which
 * starts the address queries, and their outcomes pass through release() to finalize(). _pending
 * holds the address queries still running, and the report waits until it is empty. Failures of
 * single address queries are at most counted, to choose the kind of error should no address turn
 * up. A failed MX query reports at once through fail(), and a cancellation from outside ends the
 * job silently.
 */
#include "dns/mxipsjob.h"

#include "dns/exception.h"
#include "dns/handler.h"
#include "dns/jobsupport.h"
#include "dns/rcodeexception.h"
#include "dns/timeoutexception.h"
#include "dnslib/context.h"
#include "dnslib/operation.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace Quillmere::Dns {

bool MxIpsJob::start(DNS::Context& context, char const* name, DNS::Bits const& bits, Quillmere::Dns::Handler* handler,
                     Internal::Registry* registry)
{
    if (name == nullptr) return false;
    auto* job = new MxIpsJob(handler, &context, name);
    // The handle is kept because the callbacks recognise the MX query by comparing with it.
    return job->begin(registry, [&] { return job->_mx = context.query(name, ns_t_mx, bits, job); }) != nullptr;
}

void MxIpsJob::onResolved(DNS::Operation const* operation, DNS::Response const& response)
{
    // Null is ruled out first, as it would equal _mx once that has been cleared.
    if (operation != nullptr && operation == _mx) {
        _mx = nullptr;
        _reported = Internal::Asked(operation).name;
        proceed(response);
        return;
    }
    if (!release(operation)) return;
    _result.append(response);
    finalize();
}

void MxIpsJob::proceed(DNS::Response const& response)
{
    std::optional<MxRecords> records;
    try {
        records.emplace(response);
    } catch (Exception const&) {
        // no MX records
    } catch (...) {
        fail(nullptr, Exception(Error::unknown));
        return;
    }
    try {
        if (!records) {
            // Only a domain without MX records is its own implicit MX
            // (RFC 5321 section 5.1).
            _pending.reserve(1);
            ask(_reported.c_str(), ns_t_a);
        } else {
            records->sort();
            _result.records(std::move(*records));
            std::vector<MxRecord const*> exchangers = _result.exchangers();
            // Room for every query first: a started query must always be
            // found in the list when it reports.
            _pending.reserve(2 * exchangers.size());
            for (MxRecord const* record : exchangers) {
                ask(record->exchange(), ns_t_a);
                ask(record->exchange(), ns_t_aaaa);
            }
        }
    } catch (...) {
        fail(nullptr, Exception(Error::unknown));
        return;
    }
    // Reports at once when no query was started, as for a domain with only null MX records;
    // otherwise this returns and the job waits.
    finalize();
}

void MxIpsJob::ask(char const* name, int type)
{
    try {
        DNS::Operation* operation = _context->query(name, static_cast<ns_type>(type), _context->bits(), this);
        if (operation != nullptr) _pending.push_back(operation); // room was reserved
    } catch (...) {
        // an exchanger that cannot be asked gives no address
    }
}

void MxIpsJob::finalize()
{
    if (!_pending.empty()) return;
    finish([&] {
        if (_result.empty()) {
            // One SERVFAIL and five time-outs give unresponsive; other response codes are not
            // counted and leave nodata.
            Error kind = _servfails != 0 ? Error::unresponsive : _timeouts != 0 ? Error::timeout : Error::nodata;
            char const* text = _result.nomail() ? MxIpAddresses::nomailText : "no ip addresses for the MX records";
            handler().onError(_reported.c_str(), Exception(text, kind));
        } else {
            _result.sort();
            handler().onResolved(_reported.c_str(), std::move(_result));
        }
    });
}

void MxIpsJob::fail(DNS::Operation const* operation, Exception const& error)
{
    if (operation != nullptr) _reported = Internal::Asked(operation).name;
    // Address queries still running have this job as their handler, so they are cancelled before
    // it ends.
    abandon();
    finish([&] { handler().onError(_reported.c_str(), error); });
}

void MxIpsJob::onFailure(DNS::Operation const* operation, int rcode)
{
    if (operation != nullptr && operation == _mx) {
        _mx = nullptr;
        fail(operation, RcodeException(rcode));
        return;
    }
    if (!release(operation)) return;
    if (rcode == ns_r_servfail) ++_servfails;
    finalize();
}

void MxIpsJob::onTimeout(DNS::Operation const* operation)
{
    if (operation != nullptr && operation == _mx) {
        _mx = nullptr;
        fail(operation, TimeoutException());
        return;
    }
    if (!release(operation)) return;
    ++_timeouts;
    finalize();
}

void MxIpsJob::onCancelled(DNS::Operation const* operation)
{
    if (operation != nullptr && operation == _mx) _mx = nullptr;
    else if (!release(operation)) return; // one the job cancelled itself
    abandon();
    end();
}

bool MxIpsJob::release(DNS::Operation const* operation)
{
    auto found = std::find(_pending.begin(), _pending.end(), operation);
    if (operation == nullptr || found == _pending.end()) return false;
    _pending.erase(found);
    return true;
}

void MxIpsJob::abandon()
{
    // Emptied into a local first, so that an onCancelled() call during cancel() finds nothing in
    // release() and neither ends the job again nor disturbs this loop.
    std::vector<DNS::Operation*> pending = std::move(_pending);
    _pending.clear();
    for (DNS::Operation* operation : pending) operation->cancel();
}

} // namespace Quillmere::Dns
