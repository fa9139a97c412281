/*
 * Checks how the DNS exception classes turn a numeric cause into a message, an error kind and the
 * two flags for temporary failures and missing names. The causes are error kinds, response codes,
 * getaddrinfo codes, errno and libidn codes. Derived exceptions are mostly read through a
 * reference to the base class, as code that catches the base would see them.
 */
#include "dns/exception.h"
#include "dns/gaiexception.h"
#include "dns/idnexception.h"
#include "dns/rcodeexception.h"
#include "dns/timeoutexception.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

using namespace Quillmere::Dns;

namespace {

TEST(DnsErrors, KindsAndTheirMessages)
{
    // The numbers 7, 0 and 8 share the message of kind 3, yet type() must return them unchanged
    // and not fold them into 3.
    struct Case {
        int kind;
        char const* message;
    } cases[] = {
        {1, "Unable to respond"}, {2, "Request timeout"}, {3, "Unknown Error"}, {4, "Hostname does not exist"},
        {5, "No records of this type"}, {6, "System Error"}, {7, "Unknown Error"}, {0, "Unknown Error"}, {8, "Unknown Error"},
    };
    for (auto& c : cases) {
        Exception exception{static_cast<Error>(c.kind)};
        EXPECT_STREQ(exception.what(), c.message) << c.kind;
        EXPECT_EQ(static_cast<int>(exception.type()), c.kind);
        // The base class answers false to both questions whatever its kind. Even kind 4, whose
        // message says that the name does not exist, is not nxdomain() here; the derived classes
        // below set that flag.
        EXPECT_FALSE(exception.temporary());
        EXPECT_FALSE(exception.nxdomain());
    }
    // A message given by the caller does not decide the kind, which is passed separately.
    Exception own("No records of this type", Error::nodata);
    EXPECT_EQ(own.type(), Error::nodata);
}

TEST(DnsErrors, ResponseCodes)
{
    // Only code 2 is temporary and only code 3 means a missing name. Codes 9 and 10 count as
    // having no data. Codes 0, 11 and 19 have no text of their own and share one message without
    // the number.
    struct Case {
        int rcode;
        char const* text;
        Error kind;
        bool temporary;
        bool nxdomain;
    } cases[] = {
        {0, "Unknown error: Rcode unknown", Error::unknown, false, false},
        {1, "rcode 1 (FORMERR): Format Error", Error::unknown, false, false},
        {2, "rcode 2 (SERVFAIL): Server Failure", Error::unresponsive, true, false},
        {3, "rcode 3 (NXDOMAIN): Non-Existent Domain", Error::nxdomain, false, true},
        {4, "rcode 4 (NOTIMP): Not Implemented", Error::unknown, false, false},
        {5, "rcode 5 (REFUSED): Query Refused", Error::unknown, false, false},
        {6, "rcode 6 (YXDOMAIN): Name Exists when it should not", Error::unknown, false, false},
        {7, "rcode 7 (YXRRSET): RR Set Exists when it should not", Error::unknown, false, false},
        {8, "rcode 8 (NXRRSET): RR Set that should exist does not", Error::unknown, false, false},
        {9, "rcode 9 (NOTAUTH): Server Not Authoritative for zone", Error::nodata, false, false},
        {10, "rcode 10 (NOTZONE): Name not contained in zone", Error::nodata, false, false},
        {11, "Unknown error: Rcode unknown", Error::unknown, false, false},
        {19, "Unknown error: Rcode unknown", Error::unknown, false, false},
    };
    for (auto& c : cases) {
        RcodeException exception(c.rcode);
        // The calls through the base must still reach the answers for this code; rcode() is read
        // from the derived object.
        Exception const& base = exception;
        EXPECT_STREQ(base.what(), c.text);
        EXPECT_EQ(base.type(), c.kind) << c.rcode;
        EXPECT_EQ(base.temporary(), c.temporary) << c.rcode;
        EXPECT_EQ(base.nxdomain(), c.nxdomain) << c.rcode;
        EXPECT_EQ(exception.rcode(), c.rcode);
    }
}

TEST(DnsErrors, TimeoutSystemAndIdna)
{
    TimeoutException timeout;
    Exception const& base = timeout;
    EXPECT_STREQ(base.what(), "DNS request timeout");
    EXPECT_EQ(base.type(), Error::timeout);
    EXPECT_TRUE(base.temporary());
    EXPECT_FALSE(base.nxdomain());

    // These codes mirror the response codes: "try again" is temporary like SERVFAIL, and an
    // unknown name sets nxdomain() like code 3. The message is the system's own text for the code.
    struct Case {
        int code;
        Error kind;
        bool temporary;
        bool nxdomain;
    } cases[] = {
        {EAI_AGAIN, Error::unresponsive, true, false},
        {EAI_NONAME, Error::nxdomain, false, true},
        {EAI_NODATA, Error::nodata, false, false},
        {EAI_FAMILY, Error::unknown, false, false},
    };
    for (auto& c : cases) {
        GaiException exception(c.code, nullptr);
        Exception const& e = exception;
        EXPECT_STREQ(e.what(), gai_strerror(c.code));
        EXPECT_EQ(e.type(), c.kind);
        EXPECT_EQ(e.temporary(), c.temporary);
        EXPECT_EQ(e.nxdomain(), c.nxdomain);
    }
    // EAI_SYSTEM means that the real error is in errno, so errno must be set directly before the
    // exception is built. With ENOENT the message is that of strerror, not of gai_strerror.
    errno = ENOENT;
    GaiException system(EAI_SYSTEM, nullptr);
    EXPECT_STREQ(system.what(), std::strerror(ENOENT));
    EXPECT_EQ(static_cast<Exception const&>(system).type(), Error::system);

    // libidn's own texts, as its idna_strerror gives them.
    IdnException idn(3);
    EXPECT_STREQ(idn.what(), "Non-digit/letter/hyphen in input");
    EXPECT_STREQ(IdnException(5).what(), "Output would be too large or too small");
    EXPECT_EQ(static_cast<Exception const&>(idn).type(), Error::unknown);
    EXPECT_FALSE(static_cast<Exception const&>(idn).temporary());
}

} // namespace
