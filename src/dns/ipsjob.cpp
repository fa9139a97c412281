/*
 * Runs up to two address queries for one name and merges their answers into a single report. Each
 * running query occupies a slot, _first or _second, and every callback first frees its slot
 * through release(). An answer or a tolerated failure waits while the other slot is taken; the
 * other outcomes cancel what remains and end the job.
 */
#include "dns/ipsjob.h"

#include "dns/exception.h"
#include "dns/handler.h"
#include "dns/jobsupport.h"
#include "dns/rcodeexception.h"
#include "dns/timeoutexception.h"
#include "dnslib/context.h"
#include "dnslib/operation.h"

#include <string>
#include <utility>

namespace Quillmere::Dns {

bool IpsJob::start(DNS::Context& context, char const* name, int version, DNS::Bits const& bits, bool partial,
                   Quillmere::Dns::Handler* handler, Internal::Registry* registry)
{
    auto* job = new IpsJob(handler, partial);
    return job->begin(registry, [&] {
        try {
            if (version != 6) job->_first = context.query(name, ns_t_a, bits, job);
            if (version != 4) {
                // The AAAA query takes the first slot when no A query was asked or the library
                // refused it, otherwise the second.
                DNS::Operation* operation = context.query(name, ns_t_aaaa, bits, job);
                (job->_first == nullptr ? job->_first : job->_second) = operation;
            }
        } catch (...) {
            job->abandon(); // no query may outlive the job
            throw;
        }
        return job->pending();
    });
}

bool IpsJob::release(DNS::Operation const* operation)
{
    // A null operation would otherwise match an empty slot and pass for one of the job's queries.
    if (operation == nullptr) return false;
    if (_first == operation) _first = nullptr;
    else if (_second == operation) _second = nullptr;
    else return false;
    return true;
}

void IpsJob::abandon()
{
    DNS::Operation* first = std::exchange(_first, nullptr);
    DNS::Operation* second = std::exchange(_second, nullptr);
    if (first != nullptr) first->cancel();
    if (second != nullptr) second->cancel();
}

void IpsJob::onResolved(DNS::Operation const* operation, DNS::Response const& response)
{
    if (!release(operation)) return;
    try {
        _addresses.append(response);
    } catch (...) {
        // out of memory: what was read stays
    }
    if (pending()) return;
    finish([&] {
        // The name is copied into a local string, so its pointer stays valid throughout the
        // handler call.
        std::string name = Internal::Asked(operation).name;
        if (_addresses.empty()) handler().onError(name.c_str(), Exception("no matching ip addresses", Error::nodata));
        else handler().onResolved(name.c_str(), std::move(_addresses));
    });
}

void IpsJob::onFailure(DNS::Operation const* operation, int rcode)
{
    if (!release(operation)) return;
    if (pending()) {
        if (_partial) return; // the other outcome decides
        abandon();
    }
    finish([&] {
        std::string name = Internal::Asked(operation).name;
        // Reached once nothing is pending. In partial mode, addresses from an earlier answer win
        // over this code; if both queries failed, the code that came last is reported.
        if (_partial && !_addresses.empty()) handler().onResolved(name.c_str(), std::move(_addresses));
        else handler().onError(name.c_str(), RcodeException(rcode));
    });
}

void IpsJob::onTimeout(DNS::Operation const* operation)
{
    if (!release(operation)) return;
    // Unlike a response code, a time-out is not softened by partial mode: the sibling query is
    // cancelled even if it could still answer.
    abandon();
    finish([&] { handler().onError(Internal::Asked(operation).name.c_str(), TimeoutException()); });
}

void IpsJob::onCancelled(DNS::Operation const* operation)
{
    if (!release(operation)) return;
    abandon();
    end();
}

} // namespace Quillmere::Dns
