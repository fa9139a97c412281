#pragma once

#include "dns/queryjob.h"

#include <cstdint>
#include <string>

// TlsaJob finishes the lookup of the DANE records of a service (TLSA at "_"
// + port + "._" + protocol + "." + host) for a user's Handler, then deletes
// itself. It reports under the host, port and protocol the caller gave.
// Exactly one of:
//
//   readable TLSA records        onResolved(host, port, protocol,
//                                TlsaRecords&&) (records with fewer than 3
//                                bytes of data are left out)
//   none                         onError(host, port, protocol, Exception) of
//                                kind nodata, "No records of this type"
//   a response code              onError(host, port, protocol, RcodeException)
//   no answer in time            onError(host, port, protocol,
//                                TimeoutException)
//   any other failure reading    onError(host, port, protocol, Exception) of
//                                kind unknown, "Unknown Error"
//
// An exception that leaves the handler is contained; a cancelled lookup ends
// the job without a report, and so does the end of the registry's resolver.
//
// Ownership: the job owns itself from start() until its one outcome and
// keeps its own copies of host and protocol; it does not own the handler.
// Thread safety: the context's loop thread only. Not copyable.

namespace Quillmere::Dns {

class TlsaRecords;

class TlsaJob final : public Internal::QueryJob<TlsaJob, TlsaRecords> {
public:
    // Starts the TLSA query and returns its handle; null (no job left,
    // nothing reported) when host or protocol is null or the library refuses
    // the name. An exception of the context's query propagates. The job
    // waits enrolled in `registry` (none when null; registry.h).
    static DNS::Operation* start(DNS::Context& context, char const* host, uint16_t port, char const* protocol,
                                 DNS::Bits const& bits, Quillmere::Dns::Handler* handler, Internal::Registry* registry = nullptr);

private:
    friend QueryJob;

    TlsaJob(Quillmere::Dns::Handler* handler, char const* host, uint16_t port, char const* protocol);
    ~TlsaJob() override = default;

    // The records under the caller's host, port and protocol.
    void resolved(DNS::Operation const* operation, TlsaRecords&& records);
    // The failure under the caller's host, port and protocol.
    template <typename Failure>
    void failed(DNS::Operation const* operation, Failure const& failure);

    std::string _host;
    uint16_t _port;
    std::string _protocol;
};

} // namespace Quillmere::Dns
