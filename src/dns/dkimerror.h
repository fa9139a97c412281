#pragma once

#include "dns/refusal.h"

#include <string>

// DkimError reports a DKIM key lookup whose name (selector +
// "._domainkey." + domain) the DNS library refused: at the loop's next idle
// turn the handler receives onError(domain, selector, Exception) of kind
// unknown with the text "invalid domain name", once; then the reporter
// deletes itself (see refusal.h).
//
// Ownership: owns itself from start() until its report and keeps its own
// copies of domain and selector; the loop and the handler must outlive it.
// The loop's thread only. Not copyable.

namespace Quillmere::Dns {

class Handler;

class DkimError final : private Internal::Refusal {
public:
    // Schedules the report; a null text is reported as "".
    // REQUIRES: handler is not null; the loop runs on the calling thread.
    static void start(Event::Loop* loop, char const* domain, char const* selector, Quillmere::Dns::Handler* handler);

private:
    DkimError(Event::Loop* loop, char const* domain, char const* selector, Quillmere::Dns::Handler* handler);
    ~DkimError() override = default;

    void report() override;

    std::string _domain;
    std::string _selector;
    Quillmere::Dns::Handler* _handler;
};

} // namespace Quillmere::Dns
