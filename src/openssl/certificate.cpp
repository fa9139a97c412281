/*
 * Loads a certificate from a TLS session or a PEM file and answers host, usage and key questions
 * about it. The public constructors all reduce their source to a pair of certificate and verify
 * result and delegate to the private one, which takes ownership. Alternative names and key usage
 * are decoded on demand into mutable caches, which the host check and secure() read through their
 * accessors.
 */
#include "openssl/certificate.h"

#include "openssl/connection.h"
#include "openssl/openssl.h"
#include "openssl/pattern.h"
#include "openssl/privatekey.h"

#include <stdexcept>
#include <utility>

namespace Quillmere::OpenSSL {

namespace {

// Passes a pointer through or throws, so that null checks fit inside initializer lists.
template <typename T>
T* required(T* pointer)
{
    if (pointer == nullptr) throw std::invalid_argument("nullptr is not allowed");
    return pointer;
}

ssl_st const* sslOf(Connection const* connection)
{
    return required(connection)->ssl();
}

// The verify result first, then the peer certificate (a reference of its
// own), in the order the library sets them.
std::pair<x509_st*, long> peer(ssl_st const* ssl)
{
    required(ssl);
    long result = SSL_get_verify_result(ssl);
    return {required(SSL_get_peer_certificate(ssl)), result};
}

x509_st* readFile(char const* path)
{
    bio_st* bio = BIO_new(BIO_s_file());
    if (bio == nullptr) throw std::runtime_error("failed to load certificate");
    // BIO_CLOSE ties the opened file to the BIO, so BIO_free also closes it.
    if (path == nullptr || BIO_ctrl(bio, BIO_C_SET_FILENAME, BIO_CLOSE | BIO_FP_READ, const_cast<char*>(path)) == 0) {
        BIO_free(bio);
        ERR_clear_error();
        throw std::runtime_error("failed to load certificate");
    }
    x509_st* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ERR_clear_error();
    // Checked only after the BIO is freed, so the throw for a file without a certificate leaks
    // nothing.
    return required(certificate);
}

// A host check of one presented name; a name that is no pattern matches
// nothing.
bool matchName(char const* name, Dns::Hostname const& host)
{
    if (name == nullptr) return false;
    try {
        return Pattern(name).match(host);
    } catch (std::exception const&) {
        // One malformed name must not end the check of the names after it.
        return false;
    }
}

} // namespace

void Certificate::Free::operator()(x509_st* certificate) const
{
    X509_free(certificate);
}

// The certificate member is initialized first and owns the reference from then on, so a throw from
// a later member still releases it.
Certificate::Certificate(std::pair<x509_st*, long> taken)
    : _certificate(taken.first), _subject(required(X509_get_subject_name(taken.first))),
      _issuer(required(X509_get_issuer_name(taken.first))), _validFrom(required(X509_get_notBefore_(taken.first))),
      _validUntil(required(X509_get_notAfter_(taken.first))), _verifyResult(taken.second)
{
}

Certificate::Certificate(ssl_st const* ssl) : Certificate(peer(ssl)) {}

Certificate::Certificate(Connection const* connection) : Certificate(sslOf(connection)) {}

Certificate::Certificate(char const* path) : Certificate(std::pair<x509_st*, long>(readFile(path), notVerified)) {}

Certificate::~Certificate() = default;

uint64_t Certificate::keyUsage() const
{
    // 0 stands for not read yet, which is why a certificate without the extension is recorded as
    // 1.
    if (_keyUsage != 0) return _keyUsage;
    _keyUsage = 1;
    auto* bits = static_cast<asn1_string_st*>(X509_get_ext_d2i(_certificate.get(), NID_key_usage, nullptr, nullptr));
    if (bits == nullptr) {
        ERR_clear_error();
        return _keyUsage;
    }
    int length = ASN1_STRING_length(bits);
    unsigned char const* data = ASN1_STRING_get0_data(bits);
    if (length > 0 && data != nullptr) {
        // The first byte fills the low eight bits and the second the next eight: a single byte
        // 0xA0 gives digitalSignature (0x0080) with keyEncipherment (0x0020).
        _keyUsage = data[0];
        if (length > 1) _keyUsage |= static_cast<uint64_t>(data[1]) << 8;
    }
    ASN1_BIT_STRING_free(bits);
    return _keyUsage;
}

std::vector<GeneralName> const& Certificate::subjectAltnames() const
{
    // An empty list doubles as not read yet, so a certificate without alternative names is looked
    // up at each call.
    if (!_altnames.empty()) return _altnames;
    auto* names = static_cast<stack_st*>(X509_get_ext_d2i(_certificate.get(), NID_subject_alt_name, nullptr, nullptr));
    if (names == nullptr) {
        ERR_clear_error();
        return _altnames;
    }
    int count = stack_num(names);
    _altnames.reserve(count > 0 ? static_cast<size_t>(count) : 0);
    while (stack_num(names) > 0) _altnames.emplace_back(static_cast<GENERAL_NAME_st*>(stack_pop(names)));
    // Releases the stack alone; its elements have been popped into the list by now.
    stack_free(names);
    return _altnames;
}

bool Certificate::secure(unsigned long bits) const
{
    // Every requested bit must be present: usage 0x0080 does not satisfy a request for 0x00A0. A
    // result of notVerified (-1) differs from X509_V_OK (0) and fails here.
    return (keyUsage() & bits) == bits && _verifyResult == X509_V_OK;
}

bool Certificate::isValidFor(Dns::Hostname const& host) const
{
    // RFC 6125 section 6.4.4: the common name is a fall-back for
    // certificates without DNS names only.
    bool named = false;
    for (GeneralName const& name : subjectAltnames()) {
        if (name.name() == nullptr || name.type() != GEN_DNS) continue;
        // Set before the comparison, so even a DNS name with unreadable text rules out the common
        // name.
        named = true;
        if (matchName(name.value().utf8(), host)) return true;
    }
    if (named) return false;
    std::string common = _subject.entry(NID_commonName);
    return !common.empty() && matchName(common.c_str(), host);
}

bool Certificate::secure(Dns::Hostname const& host, unsigned long bits) const
{
    return isValidFor(host) && secure(bits);
}

bool Certificate::matches(PrivateKey const& key) const
{
    // A mismatch leaves an entry in the thread's OpenSSL error queue, which is cleared below so
    // that a later call does not pick it up as its own.
    bool fits = X509_check_private_key(_certificate.get(), key.key()) == 1;
    ERR_clear_error();
    return fits;
}

} // namespace Quillmere::OpenSSL
