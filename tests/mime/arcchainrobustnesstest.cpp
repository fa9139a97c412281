// Hostile ARC chains: messages with sealed and hand-made chains, mutated
// anywhere (the ARC fields, the other fields, the body), each read from a
// heap block of exactly its size.
//
// What must hold: the chain reader fails only with the errors of a field's
// reader that it documents (std::out_of_range, std::invalid_argument), and
// a chain it reads without fault is consistent (one seal per set, in
// instance order); verifying a seal or the newest message signature always
// ends in "pass" or a reason; the status, unresign and the removal of
// results never throw, and unresign leaves a chain that still orders; and
// a message that seals is written and read back with a newest set whose
// seal and message signature our verifier accepts.

#include "archelpers.h"
#include "helpers.h"

#include "mime/auth/arcmessagestatus.h"
#include "mime/auth/arcpublickeys.h"
#include "mime/auth/arcsealorder.h"
#include "mime/auth/arcsealstatus.h"
#include "mime/auth/arcsignatures.h"
#include "mime/auth/arcstatus.h"
#include "mime/auth/authenticationresults.h"
#include "openssl/publickey.h"
#include "support/mutator.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Quillmere::Mime;
using Glimmerant::Testing::Mutator;
using MimeTest::Range;

namespace {

char const Letter[] = "Authentication-Results: mx.example.org; spf=pass smtp.mailfrom=ann@example.org\r\n"
                      "From: Ann <ann@example.org>\r\n"
                      "To: bob@example.net\r\n"
                      "Subject: robust\r\n"
                      "Content-Type: multipart/mixed; boundary=\"b\"\r\n"
                      "\r\n"
                      "--b\r\n"
                      "\r\n"
                      "one  \r\n"
                      "--b--\r\n";

// A chain of one sealed set, one of two (the second sealed over a chain
// whose keys were not found: cv=fail), and a chain of three made by hand.
std::vector<std::string> corpus()
{
    ArcPublicKeys failed;
    failed.error("example.org", "arc", "Permanent error fetching DNS", false);
    std::vector<std::string> texts;
    std::string text = Letter;
    for (int round = 0; round < 2; ++round) {
        ArcTest::Message message(text);
        ArcSignatures const signatures(message.object);
        std::string const hop = "mx.example.org; spf=pass";
        EXPECT_TRUE(message.object.resign(Capabilities::standard(), signatures, round == 0 ? ArcPublicKeys() : failed,
                                          ArcTest::key("arc"), AuthenticationResults(hop.data(), hop.size(), true), 0,
                                          false));
        text = ArcTest::written(message.object);
        texts.push_back(text);
    }
    texts.push_back(ArcTest::chain(3) + Letter);
    return texts;
}

bool passOrReason(SignatureStatus const& status)
{
    return status.result() == Status::pass ? status.reason() == nullptr : status.reason() != nullptr;
}

} // namespace

TEST(ArcChainRobustness, MutatedChains)
{
    Quillmere::OpenSSL::PublicKey const key(DkimTest::fixture("openssl/rsa2048.pub.pem").c_str());
    Mutator mutator(corpus(), 2023,
                    {.tokens = {";", "=", "i=1", "i=2", "i=3", "i=0", "i=51", "cv=pass", "cv=none", "cv=fail", " b=",
                                "\r\n ", "\r\n", "ARC-Seal: ", "ARC-Message-Signature: ",
                                "ARC-Authentication-Results: ", "a=rsa-sha1;", "d=example.org", "s=arc", "--b",
                                "\xC3\xA9"}});
    DkimKey const signer = ArcTest::key("arc");
    size_t sealed = 0;
    for (int round = 0; round < 800; ++round) {
        std::string const text = mutator.next();
        Range const range(text);
        std::unique_ptr<Object> object;
        try {
            object = std::make_unique<Object>(range.data(), range.size);
        } catch (std::runtime_error const&) {
            continue;
        }
        std::unique_ptr<ArcSignatures> signatures;
        try {
            signatures = std::make_unique<ArcSignatures>(*object);
        } catch (std::out_of_range const&) {
            continue;
        } catch (std::invalid_argument const&) {
            continue;
        }
        ArcPublicKeys failed;
        if (signatures->error().empty() && signatures->size() > 0) {
            ASSERT_EQ(signatures->seals().size(), signatures->size()) << text;
            ASSERT_EQ(signatures->signature().instance(), static_cast<int32_t>(signatures->size())) << text;
            for (size_t k = 0; k < signatures->size(); ++k) {
                ArcSealSignature const& seal = signatures->seals()[k];
                ASSERT_EQ(seal.instance(), static_cast<int32_t>(k + 1)) << text;
                ArcSealStatus status(seal, *signatures->order());
                status.initialize(*object, seal, key, false);
                ASSERT_TRUE(passOrReason(status)) << text;
                failed.error(seal.domain().c_str(), seal.selector().c_str(), "Permanent error fetching DNS", false);
            }
            ArcMessageStatus top(signatures->signature());
            top.initialize(*object, signatures->signature(), key, false);
            ASSERT_TRUE(passOrReason(top)) << text;
            failed.error(signatures->signature().domain().c_str(), signatures->signature().selector().c_str(),
                         "Permanent error fetching DNS", false);
        }
        ArcStatus const status(*object, *signatures, failed);
        ASSERT_TRUE(status.cv() == cvfail || status.cv() == cvnone) << text;

        if (round % 2 == 0) {
            std::string reason;
            Object copy(*object);
            if (copy.resign(Capabilities::standard(), *signatures, failed, signer,
                            AuthenticationResults(std::string("mx.example.org")), 0, false, &reason)) {
                std::string written;
                try {
                    written = ArcTest::written(copy);
                } catch (std::runtime_error const&) {
                    continue;
                }
                ++sealed;
                Object const back(written.data(), written.size());
                ArcSignatures const chain(back);
                ASSERT_NE(chain.order(), nullptr) << chain.error() << "\n" << written;
                ASSERT_EQ(chain.size(), signatures->size() + 1) << written;
                ASSERT_EQ(chain.seals().size(), chain.size()) << chain.error() << "\n" << written;
                ArcSealStatus newest(chain.seals().back(), *chain.order());
                EXPECT_EQ(newest.initialize(back, chain.seals().back(), key, false), Status::pass)
                    << (newest.reason() ? newest.reason() : "") << "\n" << written;
                ArcMessageStatus message(chain.signature());
                EXPECT_EQ(message.initialize(back, chain.signature(), key, false), Status::pass)
                    << (message.reason() ? message.reason() : "") << "\n" << written;
            }
        }

        bool const ordered = signatures->order() != nullptr;
        object->unresign({"mx.example.org"});
        object->removeAuthenticationResults("mx.example.org");
        if (ordered) {
            EXPECT_NO_THROW(ArcSealOrder{object->header()}) << text;
        }
    }
    EXPECT_GT(sealed, 40u);
}
