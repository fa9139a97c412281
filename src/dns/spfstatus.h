#pragma once

#include <string>

// The outcome of one SPF check (RFC 7208) of a mail transaction: the result
// that the sender's domain gives for the client's address, with the HELO
// name and the envelope sender as the caller passed them. What an
// Authentication-Results writer reads: the result, the explanation (its
// reason) and the sender (smtp.mailfrom when it holds an "@") or else the
// HELO name (smtp.helo).
//
// Made in two ways: the blocking constructors run the whole check on a
// private event loop of the calling thread before they return; the
// resolver's spfstatus() delivers one through Handler::onResolved(SpfStatus&&)
// (see SpfJob).
//
// Which domain is checked, by sender:
//
//   empty or null          the HELO name's, with "postmaster@" + HELO as the
//                          sender that macros see
//   "@domain"              domain, with "postmaster@domain" as the sender
//   with an "@"            the text after the first "@"
//   without an "@"         blocking: the whole sender as the domain; the
//                          resolver's spfstatus: no check, result none
//
// DNS failures, time-outs and unusable policies never throw: they are
// results (temperror, permerror). The sender and HELO name stay as passed;
// the explanation stays empty (no exp= text is fetched).
//
// A plain value: intentionally copyable and movable. The result always
// points to one of the seven texts of spfresult.h, which the status does not
// own. A blocking check blocks the calling thread for the whole check (a
// server that never answers costs the resolver's full time-out).

namespace Quillmere::Dns {

class Context;
class IpAddress;

class SpfStatus {
public:
    // Result none, no check. A null text counts as empty.
    SpfStatus(char const* helo, char const* sender);

    // Runs the check (see run()).
    SpfStatus(Context& context, char const* host, IpAddress const& ip, char const* helo, char const* sender);
    SpfStatus(Context& context, char const* host, IpAddress const& ip, std::string&& helo, std::string&& sender);

    SpfStatus(SpfStatus const&) = default;
    SpfStatus(SpfStatus&&) = default;
    SpfStatus& operator=(SpfStatus const&) = default;
    SpfStatus& operator=(SpfStatus&&) = default;
    virtual ~SpfStatus() = default;

    // Checks the sender's domain for the client `ip`, with `host` as the
    // name of the checking host (macro letter r), asking the IPv4 name
    // servers of `context`'s system resolver state; on return result()
    // holds the outcome. Nothing else of the system configuration is used:
    // no hosts file, no search list, the resolver's built-in time-outs.
    // Throws std::invalid_argument, checking nothing, when `host` is null.
    void run(Context& context, char const* host, IpAddress const& ip);

    // One of the seven results of spfresult.h, compared by pointer.
    char const* result() const { return _result; }
    std::string const& helo() const { return _helo; }
    std::string const& sender() const { return _sender; }
    std::string const& explanation() const { return _explanation; }

    // Sets the result: one of the seven pointers, or a text equal to one of
    // them; any other text becomes permerror, so an unknown outcome never
    // reads as a pass or as no policy.
    void result(char const* result);

private:
    char const* _result;
    std::string _helo;
    std::string _sender;
    std::string _explanation;
};

} // namespace Quillmere::Dns
