// Mutated certificate names and validity times: whatever a certificate
// carries, making a pattern either succeeds or throws a std::exception,
// a pattern reads back as itself, and a time that reads is a real time.

#include "openssl/asn1time.h"
#include "openssl/openssl.h"
#include "openssl/pattern.h"
#include "support/mutator.h"

#include <gtest/gtest.h>

#include <ctime>
#include <exception>
#include <string>

using Glimmerant::Testing::Mutator;
using Quillmere::OpenSSL::Asn1Time;
using Quillmere::OpenSSL::Pattern;

namespace {

TEST(CertificateRobustness, MutatedPatternNames)
{
    Mutator mutator({"*.example.com", "mail.example.co.uk", "xn--bcher-kva.example", "localhost", "*.com",
                     "a.*.example.com", "w*.example.com", "intranet.corp"},
                    20240611, Mutator::Tables{{"*", ".", "xn--", "..", "\xc3\xbc", "-"}});
    for (int round = 0; round < 3000; ++round) {
        std::string name = mutator.next();
        SCOPED_TRACE(round);
        try {
            Pattern pattern(name.c_str());
            // What a pattern says it is, it is again.
            EXPECT_EQ(Pattern(pattern.str().c_str()).str(), pattern.str()) << name;
            if (pattern.wildcard()) {
                EXPECT_TRUE(pattern.match(("host." + pattern.suffix()).c_str())) << name;
            } else {
                EXPECT_TRUE(pattern.match(pattern.suffix().c_str()) || pattern.suffix().empty()) << name;
            }
            pattern.match(name.c_str());
        } catch (std::exception const&) {
            // refused: fine
        }
    }
}

TEST(CertificateRobustness, MutatedTimes)
{
    Mutator mutator({"200101000000Z", "20510101000000Z", "20200101000000.123Z", "200101010000+0100"}, 77,
                    Mutator::Tables{{"Z", "+", "-", ".", "9", "0"}});
    for (int round = 0; round < 20000; ++round) {
        std::string text = mutator.next();
        for (int type : {Quillmere::OpenSSL::V_ASN1_UTCTIME, Quillmere::OpenSSL::V_ASN1_GENERALIZEDTIME}) {
            std::tm fields{};
            std::time_t seconds = 0;
            if (!Asn1Time::parse(type, text.data(), text.size(), fields, seconds)) continue;
            // A time that reads is a calendar time whose fields give its seconds.
            std::tm copy = fields;
            EXPECT_EQ(timegm(&copy), seconds) << text;
            EXPECT_TRUE(fields.tm_mon >= 0 && fields.tm_mon <= 11 && fields.tm_mday >= 1 && fields.tm_mday <= 31 &&
                        fields.tm_hour <= 23 && fields.tm_min <= 59 && fields.tm_sec <= 59)
                << text;
        }
    }
}

} // namespace
