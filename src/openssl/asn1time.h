#pragma once

#include "openssl/types.h"

#include <cstddef>
#include <ctime>

// Asn1Time is a validity time of a certificate (notBefore or notAfter) as
// calendar fields and as seconds since the epoch, both in UTC.
//
// The text is checked before it is read (RFC 5280 section 4.1.2.5):
//   UTCTime (type 23)          YYMMDDHHMMSS, years below 50 are 20YY and
//                              the others 19YY
//   GeneralizedTime (type 24)  YYYYMMDDHHMMSS, optionally a fraction of a
//                              second (".ddd", ignored)
// followed by "Z", by nothing (taken as UTC) or by a zone offset "+HHMM" or
// "-HHMM" (taken into account). Every position must be a digit and every
// field in its range (month 1-12, day 1 to the month's last day, hour 0-23,
// minute 0-59, second 0-59); anything else, or another type, is not a time.
//
// Ownership: the ASN1_TIME belongs to the certificate, which must outlive
// this object. Intentionally copyable. Thread safety: a plain value.

namespace Quillmere::OpenSSL {

class Asn1Time {
public:
    // Reads `time`. Throws std::invalid_argument "nullptr is not allowed"
    // for a null time, std::runtime_error "invalid certificate time" for one
    // that does not read as above.
    explicit Asn1Time(asn1_string_st* time);
    virtual ~Asn1Time() = default;

    // The calendar fields as in std::tm (years since 1900, months from 0);
    // the other members are 0.
    std::tm const& fields() const { return _fields; }

    // Seconds since the epoch.
    std::time_t seconds() const { return _seconds; }

    asn1_string_st* time() const { return _time; }

    // Reads `length` bytes of text of ASN.1 type `type` into `fields` and
    // `seconds`; false (outputs unspecified) when they are not a time.
    static bool parse(int type, char const* text, size_t length, std::tm& fields, std::time_t& seconds);

private:
    asn1_string_st* _time;
    std::tm _fields{};
    std::time_t _seconds = 0;
};

} // namespace Quillmere::OpenSSL
