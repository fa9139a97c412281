/*
 * Turns a response code into an exception, with the message picked once at construction and the
 * kind worked out from the stored code on each call.
 */
#include "dns/rcodeexception.h"

namespace Quillmere::Dns {

namespace {

char const* text(int rcode)
{
    switch (rcode) {
    case 1: return "rcode 1 (FORMERR): Format Error";
    case 2: return "rcode 2 (SERVFAIL): Server Failure";
    case 3: return "rcode 3 (NXDOMAIN): Non-Existent Domain";
    case 4: return "rcode 4 (NOTIMP): Not Implemented";
    case 5: return "rcode 5 (REFUSED): Query Refused";
    case 6: return "rcode 6 (YXDOMAIN): Name Exists when it should not";
    case 7: return "rcode 7 (YXRRSET): RR Set Exists when it should not";
    case 8: return "rcode 8 (NXRRSET): RR Set that should exist does not";
    case 9: return "rcode 9 (NOTAUTH): Server Not Authoritative for zone";
    case 10: return "rcode 10 (NOTZONE): Name not contained in zone";
    // Code 0 and codes above 10 share this text, so only rcode() still tells them apart.
    default: return "Unknown error: Rcode unknown";
    }
}

} // namespace

// The base gets unknown for every code; the override of type() supplies the real kind, e.g.
// nxdomain for 3.
RcodeException::RcodeException(int rcode) : Exception(text(rcode), Error::unknown), _rcode(rcode) {}

Error RcodeException::type() const
{
    switch (_rcode) {
    case 2: return Error::unresponsive;
    case 3: return Error::nxdomain;
    case 9:
    case 10: return Error::nodata;
    default: return Error::unknown;
    }
}

} // namespace Quillmere::Dns
