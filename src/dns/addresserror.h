#pragma once

#include "dns/ipaddress.h"
#include "dns/refusal.h"

// AddressError reports a reverse lookup that the DNS library refused (an
// address of no version has no reverse name): at the loop's next idle turn
// the handler receives onError(address, Exception) of kind unknown with the
// text "invalid ip address", once; then the reporter deletes itself (see
// refusal.h). So every reverse lookup of the resolver reports once.
//
// Ownership: owns itself from start() until its report and keeps its own
// copy of the address; the loop and the handler must outlive it. The loop's
// thread only. Not copyable.

namespace Quillmere::Dns {

class Handler;

class AddressError final : private Internal::Refusal {
public:
    // The text of the report.
    static constexpr char const* text = "invalid ip address";

    // Schedules the report.
    // REQUIRES: handler is not null; the loop runs on the calling thread.
    static void start(Event::Loop* loop, IpAddress const& address, Quillmere::Dns::Handler* handler);

private:
    AddressError(Event::Loop* loop, IpAddress const& address, Quillmere::Dns::Handler* handler);
    ~AddressError() override = default;

    void report() override;

    IpAddress _address;
    Quillmere::Dns::Handler* _handler;
};

} // namespace Quillmere::Dns
