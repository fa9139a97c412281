#pragma once

#include "dns/lookupjob.h"
#include "dns/mxipaddresses.h"
#include "dnslib/handler.h"

#include <cstdint>
#include <string>
#include <vector>

// MxIpsJob turns a mail domain into the addresses of its exchangers for a
// user's Handler: it asks the MX records, then A and AAAA of each exchanger
// (see MxIpAddresses for which ones), and reports, once every address query
// has ended, exactly one of:
//
//   addresses found              onResolved(name, MxIpAddresses&&), lowest
//                                preference first
//   no MX records                the domain's own A records as the implicit
//                                MX (preference 0); none: as below
//   only a null MX               onError(name, Exception) of kind nodata,
//                                MxIpAddresses::nomailText
//   no address for any           onError(name, Exception) "no ip addresses
//   exchanger                    for the MX records", of kind unresponsive
//                                when an address query answered SERVFAIL,
//                                else timeout when one timed out, else nodata
//   the MX query's response      onError(name, Exception) with the
//   code or time-out             RcodeException or TimeoutException (through
//                                the Exception tier); a domain that does not
//                                exist gets no implicit MX
//
// The name reported is the question of the MX query (after any search-list
// expansion). Address queries use the context's own header bits. An
// exception that leaves the handler is contained. When a query of the job is
// cancelled from outside, the job cancels the rest and ends without a
// report; when the registry's resolver goes, the job ends without a report
// too.
//
// Ownership: the job owns itself from start() until its report; it does not
// own the handler or the context, which must outlive it. Thread safety: the
// context's loop thread only. Not copyable.

namespace Quillmere::Dns {

class Exception;

class MxIpsJob final : public DNS::Handler, private Internal::LookupJob {
public:
    // Starts the MX query of the domain. False when the library refuses the
    // name: then no job is left and the handler hears nothing. An exception
    // of the context's query propagates, with no job left. The job waits
    // enrolled in `registry` (none when null; registry.h).
    static bool start(DNS::Context& context, char const* name, DNS::Bits const& bits, Quillmere::Dns::Handler* handler,
                      Internal::Registry* registry = nullptr);

    void onResolved(DNS::Operation const* operation, DNS::Response const& response) override;
    void onFailure(DNS::Operation const* operation, int rcode) override;
    void onTimeout(DNS::Operation const* operation) override;
    void onCancelled(DNS::Operation const* operation) override;

private:
    MxIpsJob(Quillmere::Dns::Handler* handler, DNS::Context* context, char const* name)
        : LookupJob(handler), _context(context), _result(name)
    {
    }
    ~MxIpsJob() override = default;

    // The MX answer: start the address queries (or the implicit MX's).
    void proceed(DNS::Response const& response);
    // Starts one address query; a query that cannot be started adds nothing.
    void ask(char const* name, int type);
    // Reports once no address query is pending.
    void finalize();
    // Reports a failure of the MX query itself and ends the job.
    void fail(DNS::Operation const* operation, Exception const& error);
    // Forgets a pending address query; false when it is none of them.
    bool release(DNS::Operation const* operation);
    // Cancels every query still pending (their cancellations are ignored).
    void abandon();

    DNS::Context* _context;
    DNS::Operation* _mx = nullptr;
    std::vector<DNS::Operation*> _pending;
    MxIpAddresses _result;
    std::string _reported;
    uint64_t _servfails = 0;
    uint64_t _timeouts = 0;
};

} // namespace Quillmere::Dns
