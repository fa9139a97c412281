#pragma once

#include <arpa/nameser.h>
#include <resolv.h>
#include <vector>

// Blocking DNS queries with the system's resolver configuration.
//
// Each query runs one lookup of the resolver library on a private event loop
// on the calling thread, with the system configuration (/etc/resolv.conf and
// /etc/hosts, read again for every query) plus those IPv4 name servers of
// the system resolver state (res_ninit) that the configuration does not
// list already, so each server is asked once per round of sends; it returns
// once the lookup was answered or timed out. The handler hears the library's callbacks before query()
// returns. It never touches the process's main loop, so it may be called
// from a main-loop callback (which then waits for it).
//
// A context must not be queried from two threads at once; separate contexts
// are independent. Not copyable.

namespace DNS {
class Handler;
class Ip;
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

    // The IPv4 name servers of the system resolver state, in order, each
    // once.
    std::vector<DNS::Ip> nameservers() const;

private:
    struct __res_state _state;
};

} // namespace Quillmere::Dns
