/*
 * Forwards certificate, name and ASN.1 calls to the libcrypto opened at run time, binding each
 * function by name in a function-local static on first use. Where the library generations differ,
 * a wrapper picks another export, or reads the certificate structure directly through pointerAt()
 * and the legacy offsets. Callers therefore see one interface, but must still follow the library's
 * ownership rules, since results are passed on unchanged.
 */
#include "openssl/openssl.h"

#include "openssl/binding.h"

#include <cstring>

// The certificate, name and ASN.1 functions of libcrypto.

namespace Quillmere::OpenSSL {

using Internal::Optional;
using Internal::Required;

namespace {

// Where releases before 1.1 keep what is read directly (64-bit layouts):
// the certificate holds its info and its reference count, the info holds the
// version and the validity, the validity holds the two times.
constexpr size_t legacyCertificateInfo = 0;
// Three 8-byte pointers and one 4-byte int come first: 3 * 8 + 4 = 28. On a 32-bit build these
// offsets would be wrong.
constexpr size_t legacyCertificateReferences = 28;
constexpr size_t legacyInfoVersion = 0;
// Four 8-byte pointers precede the validity: 4 * 8 = 32.
constexpr size_t legacyInfoValidity = 32;
constexpr size_t legacyValidityNotBefore = 0;
constexpr size_t legacyValidityNotAfter = 8;

// OpenSSL's lock number for certificates.
constexpr int certificateLock = 3;

// The pointer stored at `offset` bytes into `object`.
template <typename T>
T* pointerAt(void const* object, size_t offset)
{
    // Copying the bytes avoids reading the opaque structure through an unrelated type. Neither
    // `object` nor the pointer found is checked for null.
    T* result;
    std::memcpy(&result, static_cast<unsigned char const*>(object) + offset, sizeof result);
    return result;
}

// Follows two pointers to reach the time: certificate + 0 gives the info, info + 32 the validity,
// and validity + 8, for example, notAfter. The result points into the certificate and must not be
// freed.
asn1_string_st* legacyTime(x509_st* certificate, size_t offset)
{
    auto* info = pointerAt<void>(certificate, legacyCertificateInfo);
    auto* validity = pointerAt<void>(info, legacyInfoValidity);
    return pointerAt<asn1_string_st>(validity, offset);
}

} // namespace

// Certificates and names.

x509_st* X509_dup(x509_st const* certificate)
{
    static Required<x509_st*(x509_st const*)> const bound("X509_dup");
    return bound(certificate);
}

// Takes another reference, which a further X509_free() must give back. Without the library's own
// function, the count inside the structure is raised under the library's certificate lock.
int X509_up_ref(x509_st* certificate)
{
    static Optional<int(x509_st*)> const bound("X509_up_ref");
    if (bound) return bound(certificate);
    // Bound only on this path, so a library that exports X509_up_ref is never asked for this one.
    static Required<int(int*, int, int, char const*, int)> const addLock("CRYPTO_add_lock");
    auto* references = reinterpret_cast<int*>(reinterpret_cast<unsigned char*>(certificate) + legacyCertificateReferences);
    // addLock returns the count after the addition. A live certificate goes from 1 to at least 2,
    // which reports 1; a result of 1 means the count had been 0, which reports 0.
    return addLock(references, 1, certificateLock, __FILE__, __LINE__) != 1 ? 1 : 0;
}

void X509_free(x509_st* certificate)
{
    static Required<void(x509_st*)> const bound("X509_free");
    bound(certificate);
}

int X509_cmp(x509_st const* a, x509_st const* b)
{
    static Required<int(x509_st const*, x509_st const*)> const bound("X509_cmp");
    return bound(a, b);
}

// The number is the encoded one, counted from zero: a version 3 certificate gives 2.
long X509_version(x509_st* certificate)
{
    if (library().legacy()) {
        static Required<long(asn1_string_st const*)> const integer("ASN1_INTEGER_get");
        auto* info = pointerAt<void>(certificate, legacyCertificateInfo);
        // A version 1 certificate omits the field, leaving a null pointer here, which
        // ASN1_INTEGER_get turns into 0.
        return integer(pointerAt<asn1_string_st>(info, legacyInfoVersion));
    }
    static Required<long(x509_st const*)> const bound("X509_get_version");
    return bound(certificate);
}

// Both branches return a time that belongs to the certificate and is valid only as long as it
// lives.
asn1_string_st* X509_get_notBefore_(x509_st* certificate)
{
    if (library().legacy()) return legacyTime(certificate, legacyValidityNotBefore);
    static Required<asn1_string_st*(x509_st const*)> const bound("X509_getm_notBefore");
    return bound(certificate);
}

asn1_string_st* X509_get_notAfter_(x509_st* certificate)
{
    if (library().legacy()) return legacyTime(certificate, legacyValidityNotAfter);
    static Required<asn1_string_st*(x509_st const*)> const bound("X509_getm_notAfter");
    return bound(certificate);
}

// The name stays inside the certificate; it is neither copied nor to be freed.
X509_name_st* X509_get_issuer_name(x509_st const* certificate)
{
    static Required<X509_name_st*(x509_st const*)> const bound("X509_get_issuer_name");
    return bound(certificate);
}

X509_name_st* X509_get_subject_name(x509_st const* certificate)
{
    static Required<X509_name_st*(x509_st const*)> const bound("X509_get_subject_name");
    return bound(certificate);
}

// The result is a newly allocated structure whose type depends on `nid`, so the caller must cast
// it and release it with the matching function.
void* X509_get_ext_d2i(x509_st const* certificate, int nid, int* critical, int* index)
{
    static Required<void*(x509_st const*, int, int*, int*)> const bound("X509_get_ext_d2i");
    return bound(certificate, nid, critical, index);
}

// Returns a new reference to the key, which the caller must release, unlike the names above.
evp_pkey_st* X509_get_pubkey(x509_st* certificate)
{
    static Required<evp_pkey_st*(x509_st*)> const bound("X509_get_pubkey");
    return bound(certificate);
}

int X509_check_private_key(x509_st const* certificate, evp_pkey_st const* key)
{
    static Required<int(x509_st const*, evp_pkey_st const*)> const bound("X509_check_private_key");
    return bound(certificate, key);
}

// 1 is a match, 0 none, and negative values are errors, so callers must compare with 1 instead of
// testing for non-zero.
int X509_check_host(x509_st* certificate, char const* name, size_t length, unsigned int flags, char** peername)
{
    static Required<int(x509_st*, char const*, size_t, unsigned int, char**)> const bound("X509_check_host");
    return bound(certificate, name, length, flags, peername);
}

char const* X509_verify_cert_error_string(long code)
{
    static Required<char const*(long)> const bound("X509_verify_cert_error_string");
    return bound(code);
}

int X509_NAME_print_ex(bio_st* bio, X509_name_st const* name, int indent, unsigned long flags)
{
    static Required<int(bio_st*, X509_name_st const*, int, unsigned long)> const bound("X509_NAME_print_ex");
    return bound(bio, name, indent, flags);
}

int X509_NAME_cmp(X509_name_st const* a, X509_name_st const* b)
{
    static Required<int(X509_name_st const*, X509_name_st const*)> const bound("X509_NAME_cmp");
    return bound(a, b);
}

// The search starts after `lastPosition`: -1 covers the whole name, and passing the last hit finds
// the next one. Negative results mean nothing was found.
int X509_NAME_get_index_by_NID(X509_name_st const* name, int nid, int lastPosition)
{
    static Required<int(X509_name_st const*, int, int)> const bound("X509_NAME_get_index_by_NID");
    return bound(name, nid, lastPosition);
}

X509_name_entry_st* X509_NAME_get_entry(X509_name_st const* name, int position)
{
    static Required<X509_name_entry_st*(X509_name_st const*, int)> const bound("X509_NAME_get_entry");
    return bound(name, position);
}

asn1_string_st* X509_NAME_ENTRY_get_data(X509_name_entry_st const* entry)
{
    static Required<asn1_string_st*(X509_name_entry_st const*)> const bound("X509_NAME_ENTRY_get_data");
    return bound(entry);
}

void GENERAL_NAME_free(GENERAL_NAME_st* name)
{
    static Required<void(GENERAL_NAME_st*)> const bound("GENERAL_NAME_free");
    bound(name);
}

// `type` receives the kind of name, which decides what the returned pointer may be cast to; the
// value stays owned by `name`.
void* GENERAL_NAME_get0_value(GENERAL_NAME_st const* name, int* type)
{
    static Required<void*(GENERAL_NAME_st const*, int*)> const bound("GENERAL_NAME_get0_value");
    return bound(name, type);
}

// ASN.1 values.

int ASN1_TIME_print(bio_st* bio, asn1_string_st const* time)
{
    static Required<int(bio_st*, asn1_string_st const*)> const bound("ASN1_TIME_print");
    return bound(bio, time);
}

void ASN1_BIT_STRING_free(asn1_string_st* bits)
{
    static Required<void(asn1_string_st*)> const bound("ASN1_BIT_STRING_free");
    bound(bits);
}

int ASN1_STRING_length(asn1_string_st const* string)
{
    static Required<int(asn1_string_st const*)> const bound("ASN1_STRING_length");
    return bound(string);
}

int ASN1_STRING_type(asn1_string_st const* string)
{
    static Required<int(asn1_string_st const*)> const bound("ASN1_STRING_type");
    return bound(string);
}

// The bytes belong to the string and need not end in NUL, so they are to be read with
// ASN1_STRING_length().
unsigned char const* ASN1_STRING_get0_data(asn1_string_st const* string)
{
    // The export was renamed between the generations; both names share this signature, so one
    // binding serves either.
    static Required<unsigned char const*(asn1_string_st const*)> const bound(library().legacy() ? "ASN1_STRING_data"
                                                                                                 : "ASN1_STRING_get0_data");
    return bound(string);
}

int ASN1_STRING_cmp(asn1_string_st const* a, asn1_string_st const* b)
{
    static Required<int(asn1_string_st const*, asn1_string_st const*)> const bound("ASN1_STRING_cmp");
    return bound(a, b);
}

// On success the library allocates the buffer stored in `out`, which the caller must free; a
// negative result signals failure.
int ASN1_STRING_to_UTF8(unsigned char** out, asn1_string_st const* in)
{
    static Required<int(unsigned char**, asn1_string_st const*)> const bound("ASN1_STRING_to_UTF8");
    return bound(out, in);
}

} // namespace Quillmere::OpenSSL
