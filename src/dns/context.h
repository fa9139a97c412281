#pragma once

#include <arpa/nameser.h>
#include <resolv.h>

// Blocking DNS queries with the system's resolver configuration.
//
// Each query runs one lookup of the resolver library on a private event loop
// on the calling thread, with the system configuration (/etc/resolv.conf and
// /etc/hosts, read again for every query) plus the IPv4 name servers that the
// system resolver state (res_ninit) holds, and returns once it was answered
// or timed out. The handler hears the library's callbacks before query()
// returns. It never touches the process's main loop, so it may be called
// from a main-loop callback (which then waits for it).
//
// A context must not be queried from two threads at once; separate contexts
// are independent. Not copyable.

namespace DNS {
class Handler;
}

namespace Quillmere::Dns {

class Context {
public:
    Context();
    Context(Context const&) = delete;
    Context& operator=(Context const&) = delete;
    virtual ~Context();

    // Runs one lookup to completion: true when a response arrived (whatever
    // its code), false after a time-out or when the name cannot be asked (then
    // the handler hears nothing). Throws the configuration errors of the
    // resolver library (a missing /etc/resolv.conf or /etc/hosts).
    bool query(char const* name, ns_type type, DNS::Handler* handler);

private:
    struct __res_state _state;
};

} // namespace Quillmere::Dns
