// Mangled DMARC policies, most of them without a usable p tag so that the
// reading of their report addresses decides: a record is either refused or
// read with a policy of 1 to 3, and one accepted without a valid p tag
// always names a report URI.

#include "dns/dmarcrecord.h"
#include "dns/exception.h"
#include "dnslib/message.h"
#include "support/scriptedserver.h"
#include "support/mutator.h"

#include <cctype>
#include <gtest/gtest.h>

using namespace Quillmere::Dns;
using Glimmerant::Testing::Mutator;

namespace {

TEST(DmarcRobustness, ReportAddressesOfPoliciesWithoutAValidPolicy)
{
    Mutator::Tables tables;
    tables.tokens = {";", "=", ",", "!", "!10m", "%", "%4", "%41", ":", "@", "mailto:", "MAILTO:", "https://", "rua=", "p=", " ", "\t"};
    Mutator mutator({"v=DMARC1; rua=mailto:a@example.org", "v=DMARC1; p=bogus; rua=mailto:a@example.org!10m, https://r.example/x",
                     "v=DMARC1; rua=x:y,mailto:d%40x@example.org; sp=reject", "v=DMARC1; p=none; rua=mailto:a@example.org"},
                    2024, tables);
    size_t accepted = 0, refused = 0;
    for (int i = 0; i < 4000; ++i) {
        std::string text = mutator.next();
        if (text.size() > 255) text.resize(255);
        Testing::Message message;
        message.questions = {{"_dmarc.example.org", 16}};
        message.answers = {Testing::record("_dmarc.example.org", 16, 60, Testing::txtData({text}))};
        Testing::Bytes bytes = message.encode();
        DNS::Response response(bytes.data(), bytes.size());
        try {
            DmarcRecords records(response);
            ASSERT_EQ(records.size(), 1u) << text;
            DmarcRecord const& record = records[0];
            ASSERT_GE(record.p(), 1) << text;
            ASSERT_LE(record.p(), 3) << text;
            std::string bare;
            for (char c : text) {
                if (!std::isspace(static_cast<unsigned char>(c))) bare += c;
            }
            bool policy = bare.find("p=none") != std::string::npos || bare.find("p=quarantine") != std::string::npos ||
                          bare.find("p=reject") != std::string::npos;
            if (!policy) {
                ASSERT_NE(record.rua().find(':'), std::string::npos) << text;
            }
            ++accepted;
        } catch (Exception const& error) {
            ASSERT_EQ(error.type(), Error::nodata) << text;
            ++refused;
        }
    }
    EXPECT_GT(accepted, 400u);
    EXPECT_GT(refused, 400u);
}

} // namespace
