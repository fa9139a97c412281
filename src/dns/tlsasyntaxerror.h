#pragma once

#include "dns/refusal.h"

#include <cstdint>
#include <string>

// TlsaSyntaxError reports a TLSA lookup whose name ("_" + port + "._" +
// protocol + "." + host) the DNS library refused: at the loop's next idle
// turn the handler receives onError(host, port, protocol, Exception) of kind
// unknown with the text "invalid domain name", once; then the reporter
// deletes itself (see refusal.h).
//
// Ownership: owns itself from start() until its report and keeps its own
// copies of host and protocol; the loop and the handler must outlive it.
// The loop's thread only. Not copyable.

namespace Quillmere::Dns {

class Handler;

class TlsaSyntaxError final : private Internal::Refusal {
public:
    // Schedules the report; a null text is reported as "".
    // REQUIRES: handler is not null; the loop runs on the calling thread.
    static void start(Event::Loop* loop, char const* host, uint16_t port, char const* protocol, Quillmere::Dns::Handler* handler);

private:
    TlsaSyntaxError(Event::Loop* loop, char const* host, uint16_t port, char const* protocol, Quillmere::Dns::Handler* handler);
    ~TlsaSyntaxError() override = default;

    void report() override;

    std::string _host;
    uint16_t _port;
    std::string _protocol;
    Quillmere::Dns::Handler* _handler;
};

} // namespace Quillmere::Dns
