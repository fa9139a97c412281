#pragma once

#include "dns/hostname.h"
#include "openssl/privatekey.h"

#include <string>

// One DKIM signing identity: the signing domain (d=), the selector (s=), an
// RSA private key that was read, passed the library's consistency test and
// proved able to sign, the signing algorithm, and whether signatures ask
// receivers for failure reports (r=y).
//
// Checked when it is built, so that nothing a document supplies can rewrite
// the tags of a signature made with it: the selector must follow RFC 6376's
// selector grammar (dot-separated labels of letters, digits and inner
// hyphens) and the domain must be a host name of at least two such labels
// (in its ASCII form, so an international domain qualifies through its
// xn-- labels). The RSA key must be at least 1024 bits long. Signatures are
// always made with rsa-sha256 (RFC 8301): a key whose algorithm names sha1
// or anything else is not refused, it signs with sha256.
//
// Ownership: the texts belong to the object; the key handle (through
// PrivateKey) is shared with every copy, the library counting its
// references, so a copy made for every message signs with the handle the
// key was proven with. Immutable after construction, so a finished key may
// be read, and sign, from several threads; assignment replaces the whole
// identity.

namespace Quillmere::Mime {

class DkimKey : public OpenSSL::PrivateKey {
public:
    // Reads and proves the key. `key` is a PEM text (PKCS#1 or unencrypted
    // PKCS#8) or the bare base64 body of a PKCS#1 key, with blanks and line
    // breaks anywhere; `algorithm` may be null. Throws std::runtime_error
    // "invalid DKIM selector" and "invalid DKIM domain" for names outside
    // the grammar, and OpenSSL::Exception: the library's reason text for an
    // unreadable key (also an empty text, a public key or a key that is not
    // RSA), "Invalid RSA private key", "Unable to generate key", "RSA key
    // shorter than 1024 bits", and the library's reason text when the test
    // signature fails. REQUIRES: selector is not null.
    DkimKey(Dns::Hostname domain, char const* selector, char const* key, char const* algorithm, bool report);

    // The same key handle, and copies of the other fields; no new check.
    DkimKey(DkimKey const& other) = default;
    DkimKey& operator=(DkimKey const& other) = default;

    ~DkimKey() override;

    // The signing domain, in its Unicode and its ASCII form; signatures
    // carry the ASCII form.
    Dns::Hostname const& domain() const { return _domain; }

    // The selector.
    std::string const& selector() const { return _selector; }

    // The signing algorithm's name: always "rsa-sha256".
    std::string const& algorithm() const { return _algorithm; }

    // True when signatures made with the key carry r=y.
    bool report() const { return _report; }

    // Whether `text` follows RFC 6376's selector grammar (labels of at most
    // 63 characters, 253 in all).
    static bool validSelector(char const* text);

    // Whether `text` (an ASCII host name) is a domain of at least two labels
    // of letters, digits and inner hyphens (at most 63 characters each, 253
    // in all).
    static bool validDomain(char const* text);

private:
    Dns::Hostname _domain;
    std::string _selector;
    std::string _algorithm;
    bool _report;
};

} // namespace Quillmere::Mime
