#pragma once

#include "openssl/asn1time.h"
#include "openssl/generalname.h"
#include "openssl/types.h"
#include "openssl/x509name.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// Certificate is the record of one X.509 certificate: the one a TLS peer
// showed on a finished handshake, or the first one in a PEM file. It keeps
// the certificate with its subject, issuer and validity, reads its
// alternative names and key usage on first use, and answers the questions
// asked of a peer:
//   secure(bits)         the chain verified and the key usage allows `bits`
//   isValidFor(host)     the certificate names the host (RFC 6125: the DNS
//                        alternative names when there are any, else the
//                        common name; each compared as a Pattern, so
//                        wildcards cover one left-most label and never a
//                        whole organizational domain; address names are
//                        never compared)
//   secure(host, bits)   both, the host first
//   matches(key)         a private key belongs to it
// Names whose encoded length differs from their text length (an embedded
// NUL byte) match nothing.
//
// The verify result is the library's chain verification result (0, X509_V_OK,
// when verified). A certificate read from a file was verified by nobody: its
// result is notVerified, so it is never secure().
//
// Key usage: the bits of OpenSSL's KU_ constants (digitalSignature 0x0080,
// keyEncipherment 0x0020, ...); a certificate without the extension reports 1.
//
// Ownership: holds its own reference to the X509 (released with the object),
// so it outlives the connection it came from. Not copyable. Thread safety:
// not thread-safe (the caches fill on use); used on one loop's thread.

namespace Quillmere::Dns {
class Hostname;
}

namespace Quillmere::OpenSSL {

class Connection;
class PrivateKey;

class Certificate {
public:
    // The verify result of a certificate that no chain check has seen.
    static constexpr long notVerified = -1;

    // The peer certificate and verify result of a connection whose
    // handshake is done. Throws std::invalid_argument "nullptr is not
    // allowed" without a connection, TLS object or peer certificate, or for a
    // certificate without subject, issuer or validity times;
    // std::runtime_error "invalid certificate time" for unreadable times.
    explicit Certificate(Connection const* connection);

    // The same from the TLS object itself.
    explicit Certificate(ssl_st const* ssl);

    // The first PEM certificate in the file at `path`. Throws
    // std::runtime_error "failed to load certificate" when the file cannot be
    // opened, std::invalid_argument "nullptr is not allowed" when it holds no
    // certificate (or one without the parts above).
    explicit Certificate(char const* path);

    Certificate(Certificate const&) = delete;
    Certificate& operator=(Certificate const&) = delete;

    virtual ~Certificate();

    // The key-usage bits, computed once.
    uint64_t keyUsage() const;

    // The alternative names, read on first use (in the reverse of their
    // order in the certificate).
    std::vector<GeneralName> const& subjectAltnames() const;

    bool secure(unsigned long bits) const;
    bool isValidFor(Dns::Hostname const& host) const;
    bool secure(Dns::Hostname const& host, unsigned long bits) const;
    bool matches(PrivateKey const& key) const;

    x509_st* x509() const { return _certificate.get(); }
    X509Name const& subject() const { return _subject; }
    X509Name const& issuer() const { return _issuer; }
    Asn1Time const& validFrom() const { return _validFrom; }
    Asn1Time const& validUntil() const { return _validUntil; }
    long verifyResult() const { return _verifyResult; }

private:
    struct Free {
        void operator()(x509_st* certificate) const;
    };

    // Takes the certificate (which must not be null) with its verify result.
    explicit Certificate(std::pair<x509_st*, long> taken);

    std::unique_ptr<x509_st, Free> _certificate;
    X509Name _subject;
    X509Name _issuer;
    Asn1Time _validFrom;
    Asn1Time _validUntil;
    mutable std::vector<GeneralName> _altnames;
    mutable uint64_t _keyUsage = 0;
    long _verifyResult;
};

} // namespace Quillmere::OpenSSL
