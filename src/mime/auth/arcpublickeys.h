#pragma once

#include "dns/dkimrecord.h"

#include <map>
#include <set>
#include <string>

// The public keys of the signers of an ARC chain (RFC 8617 section 5.2):
// for every distinct (d=, s=) pair of the newest ARC-Message-Signature and
// of the ARC-Seals, the DKIM key records found in DNS under
// "<s>._domainkey.<d>" (d= in its ASCII form), or the reason none could be
// used.
//
// Each pair is asked once, in key order (domain, then selector, byte by
// byte), with one blocking TXT query after the other on the caller's
// context. A pair with an empty domain or selector is not asked and gets
// neither records nor an error; a chain with a fault (ArcSignatures::error)
// is not asked about at all, since it fails whatever its keys say. Failures
// are recorded, never thrown:
//
//   outcome of the lookup                    error text                         temporary
//   time-out                                 "Temporary exception fetching DNS" true
//   response code 2 (SERVFAIL)               "Temporary exception fetching DNS" true
//   any other response code (NXDOMAIN, ...)  "Permanent error fetching DNS"     false
//   no DKIM key record in the answer         "Permanent error fetching DNS"     false
//   a domain that is no valid host name      "Permanent error fetching DNS"     false
//   anything else (the resolver's set-up)    "Error fetching DNS records"       false
//
// Owns its records. Intentionally copyable. Read-only once made, so any
// number of threads may read it; the constructor blocks the calling thread
// for the lookups (a silent server costs the resolver's full time-out per
// pair).

namespace Quillmere::Dns {
class Context;
} // namespace Quillmere::Dns

namespace Quillmere::Mime {

class ArcSignatures;

class ArcPublicKeys {
public:
    // A signer: its d= and s= values as the fields hold them. Ordered by
    // domain, then selector, each byte by byte (a prefix first).
    struct Key {
        std::string domain;
        std::string selector;
        bool operator<(Key const& other) const;
    };

    // Why a signer's key could not be had.
    struct Error {
        std::string text;
        bool temporary = false; // whether a later try may succeed
    };

    // No keys: for a chain without sets, or a caller that records its own
    // errors.
    ArcPublicKeys() = default;

    // Looks up the key of every signer of `signatures` through `context`
    // (see above). Blocks until every lookup has answered or timed out.
    ArcPublicKeys(Dns::Context& context, ArcSignatures const& signatures);

    ArcPublicKeys(ArcPublicKeys const&) = default;
    ArcPublicKeys& operator=(ArcPublicKeys const&) = default;
    ArcPublicKeys(ArcPublicKeys&&) = default;
    ArcPublicKeys& operator=(ArcPublicKeys&&) = default;
    virtual ~ArcPublicKeys() = default;

    // Records that the key of `domain` and `selector` could not be had (an
    // error already recorded for it stays) and drops it from pending(). A
    // null text counts as empty.
    void error(char const* domain, char const* selector, char const* text, bool temporary);

    // The key records found, by signer.
    std::map<Key, Dns::DkimRecords> const& records() const { return _records; }

    // The signers whose lookup failed.
    std::map<Key, Error> const& errors() const { return _errors; }

    // The signers still to be looked up; empty once construction is done.
    std::set<Key> const& pending() const { return _pending; }

private:
    // Looks up one signer and files the outcome.
    void fetch(Dns::Context& context, Key const& key);

    std::map<Key, Dns::DkimRecords> _records;
    std::map<Key, Error> _errors;
    std::set<Key> _pending;
};

} // namespace Quillmere::Mime
