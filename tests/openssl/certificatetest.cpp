// Certificates: what a certificate answers about host names (RFC 6125
// rules, refused wildcards, embedded NUL bytes, address and punycode
// names), key usage, validity times (UTCTime and GeneralizedTime, read and
// checked), the order of alternative names, and verification results of a
// peer certificate and of one read from a file. The certificates are issued
// at test time by a test CA through the openssl command; expected times are
// computed by hand.

#include "support/tlsfixture.h"

#include "dns/hostname.h"
#include "openssl/asn1time.h"
#include "openssl/certificate.h"
#include "openssl/connection.h"
#include "openssl/openssl.h"
#include "openssl/privatekey.h"
#include "openssl/sslcontext.h"
#include "openssl/testsupport.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace Quillmere::OpenSSL;
using Quillmere::Dns::Hostname;

namespace {

// The certificates of these tests, issued once.
struct Issued {
    std::map<std::string, Testing::Issued> files;
    std::string error;

    static Issued const& instance()
    {
        static Issued const issued = [] {
            Issued made;
            try {
                static Testing::TestCa ca("Certificate Test CA");
                auto issue = [&](char const* name, char const* subject, std::string const& extensions,
                                 std::string const& start = "", std::string const& end = "") {
                    std::string lines = "basicConstraints = CA:FALSE\n" + extensions;
                    made.files[name] = ca.issue(name, subject, lines, start, end);
                };
                issue("wildcard", "/CN=*.example.com", "");
                issue("common", "/CN=example.com", "subjectAltName = DNS:mail.example.com");
                issue("broad", "/CN=good.example.org",
                      "subjectAltName = DNS:*.com, DNS:*.co.uk, DNS:good.example.org");
                issue("address", "/CN=192.0.2.1", "subjectAltName = IP:192.0.2.1");
                issue("punycode", "/O=Test", "subjectAltName = DNS:xn--bcher-kva.example.com");
                issue("intranet", "/CN=intranet.corp", "subjectAltName = DNS:intranet.corp, DNS:*.intranet.corp");
                // One DNS name "evil.example\0.good.example.org": SEQUENCE
                // (30 20) of a [2] IA5String (82 1e) of 30 bytes.
                issue("nul", "/CN=good.example.org",
                      "subjectAltName = DER:3020821e6576696c2e6578616d706c65002e676f6f642e6578616d706c652e6f7267");
                issue("order", "/O=Test", "subjectAltName = DNS:a.example.com, DNS:b.example.com, IP:192.0.2.7");
                issue("usage", "/CN=usage.example.com", "keyUsage = digitalSignature, keyEncipherment");
                issue("decipher", "/CN=usage.example.com", "keyUsage = keyAgreement, decipherOnly");
                issue("dates", "/CN=dates.example.com", "", "20200101000000Z", "20510101000000Z");
            } catch (std::exception const& error) {
                made.error = error.what();
            }
            return made;
        }();
        return issued;
    }

    static std::string path(char const* name) { return instance().files.at(name).certificate; }
};

#define REQUIRE_ISSUED() ASSERT_TRUE(Issued::instance().error.empty()) << Issued::instance().error

template <typename Make>
std::string failureOf(Make&& make)
{
    try {
        make();
    } catch (std::exception const& error) {
        return error.what();
    }
    return "no exception";
}

TEST(Certificate, HostNamesByRfc6125)
{
    REQUIRE_ISSUED();
    struct Case {
        char const* certificate;
        char const* host;
        bool valid;
    };
    std::vector<Case> const cases = {
        // A common name without DNS names counts, its wildcard one label deep.
        {"wildcard", "mail.example.com", true},
        {"wildcard", "MAIL.Example.COM", true},
        {"wildcard", "example.com", false},
        {"wildcard", "x.mail.example.com", false},
        // With DNS names the common name no longer counts.
        {"common", "mail.example.com", true},
        {"common", "example.com", false},
        // Wildcards over a public suffix match nothing; later names still do.
        {"broad", "anything.com", false},
        {"broad", "shop.co.uk", false},
        {"broad", "good.example.org", true},
        // Address names are never compared; the common name no longer counts.
        {"address", "192.0.2.1", false},
        // Punycode and Unicode forms are one name.
        {"punycode", "b\xc3\xbc" "cher.example.com", true},
        {"punycode", "xn--bcher-kva.example.com", true},
        // Names under a top-level label the Public Suffix List lacks.
        {"intranet", "intranet.corp", false},
        {"intranet", "www.intranet.corp", false},
        // A name with a NUL byte is no name, not even its first part; and it
        // still stops the common name from counting.
        {"nul", "evil.example", false},
        {"nul", "good.example.org", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.certificate) + " for " + c.host);
        Certificate certificate(Issued::path(c.certificate).c_str());
        Hostname host(c.host, false);
        EXPECT_EQ(certificate.isValidFor(host), c.valid);
        // Read from a file, nobody verified it.
        EXPECT_FALSE(certificate.secure(host, 0));
    }
}

TEST(Certificate, KeyUsageBits)
{
    REQUIRE_ISSUED();
    // KU_ values: digitalSignature 0x80, keyEncipherment 0x20, keyAgreement
    // 0x08, decipherOnly 0x8000 (the second octet of the bit string).
    struct Case {
        char const* certificate;
        uint64_t bits;
    };
    for (auto const& c : std::vector<Case>{{"usage", 0x00a0}, {"decipher", 0x8008}, {"wildcard", 1}}) {
        SCOPED_TRACE(c.certificate);
        Certificate certificate(Issued::path(c.certificate).c_str());
        EXPECT_EQ(certificate.keyUsage(), c.bits);
        EXPECT_EQ(certificate.keyUsage(), c.bits) << "cached";
    }
}

TEST(Certificate, ValidityTimes)
{
    REQUIRE_ISSUED();
    // 2020 is written as UTCTime, 2051 as GeneralizedTime (RFC 5280).
    Certificate certificate(Issued::path("dates").c_str());
    EXPECT_EQ(ASN1_STRING_type(certificate.validFrom().time()), V_ASN1_UTCTIME);
    EXPECT_EQ(ASN1_STRING_type(certificate.validUntil().time()), V_ASN1_GENERALIZEDTIME);
    EXPECT_EQ(certificate.validFrom().seconds(), 1577836800);  // 2020-01-01T00:00:00Z
    EXPECT_EQ(certificate.validUntil().seconds(), 2556144000); // 2051-01-01T00:00:00Z
    EXPECT_EQ(certificate.validUntil().fields().tm_year, 151);
    EXPECT_EQ(certificate.validUntil().fields().tm_mon, 0);
    EXPECT_EQ(certificate.validUntil().fields().tm_mday, 1);
}

TEST(Asn1Time, ReadsAndChecksTheText)
{
    struct Case {
        int type;
        char const* text;
        bool valid;
        std::time_t seconds;
    };
    std::vector<Case> const cases = {
        {V_ASN1_UTCTIME, "200101000000Z", true, 1577836800},
        // Two-digit years pivot at 50: 49 is 2049, 50 is 1950.
        {V_ASN1_UTCTIME, "491231235959Z", true, 2524607999},
        {V_ASN1_UTCTIME, "500101000000Z", true, -631152000},
        {V_ASN1_GENERALIZEDTIME, "20510101000000Z", true, 2556144000},
        {V_ASN1_GENERALIZEDTIME, "20200101000000.123Z", true, 1577836800},
        {V_ASN1_GENERALIZEDTIME, "20200229120000Z", true, 1582977600},
        {V_ASN1_UTCTIME, "200101010000+0100", true, 1577836800},
        {V_ASN1_UTCTIME, "191231230000-0100", true, 1577836800},
        {V_ASN1_UTCTIME, "200101000000", true, 1577836800},
        {V_ASN1_GENERALIZEDTIME, "20190229120000Z", false, 0},
        {V_ASN1_UTCTIME, "2001010000Z", false, 0},
        {V_ASN1_UTCTIME, "20010100000aZ", false, 0},
        {V_ASN1_UTCTIME, "201301000000Z", false, 0},
        {V_ASN1_UTCTIME, "200100000000Z", false, 0},
        {V_ASN1_UTCTIME, "200101240000Z", false, 0},
        {V_ASN1_UTCTIME, "200101006000Z", false, 0},
        {V_ASN1_UTCTIME, "200101000000Zjunk", false, 0},
        {V_ASN1_UTCTIME, "200101000000+01", false, 0},
        {V_ASN1_GENERALIZEDTIME, "2020010100000Z", false, 0},
        {V_ASN1_GENERALIZEDTIME, "20200101000000.Z", false, 0},
        {V_ASN1_UTCTIME, "", false, 0},
        {4, "200101000000Z", false, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        std::tm fields{};
        std::time_t seconds = 0;
        EXPECT_EQ(Asn1Time::parse(c.type, c.text, std::strlen(c.text), fields, seconds), c.valid);
        if (c.valid) {
            EXPECT_EQ(seconds, c.seconds);
        }
    }
}

TEST(Certificate, AlternativeNamesInReverseOrder)
{
    REQUIRE_ISSUED();
    Certificate certificate(Issued::path("order").c_str());
    auto const& names = certificate.subjectAltnames();
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0].type(), GEN_IPADD);
    EXPECT_EQ(names[0].value().utf8(), nullptr) << "address bytes are no text";
    EXPECT_EQ(names[1].type(), GEN_DNS);
    EXPECT_STREQ(names[1].value().utf8(), "b.example.com");
    EXPECT_STREQ(names[2].value().utf8(), "a.example.com");
    EXPECT_EQ(&certificate.subjectAltnames(), &names);
    EXPECT_TRUE(Certificate(Issued::path("wildcard").c_str()).subjectAltnames().empty());
}

TEST(Certificate, FilesAndTheirFailures)
{
    REQUIRE_ISSUED();
    EXPECT_EQ(failureOf([] { Certificate("/nonexistent/certificate.pem"); }), "failed to load certificate");
    EXPECT_EQ(failureOf([] { Certificate(Issued::instance().files.at("usage").key.c_str()); }),
              "nullptr is not allowed");
    EXPECT_EQ(failureOf([] { Certificate(static_cast<Connection const*>(nullptr)); }), "nullptr is not allowed");

    Certificate fromFile(Issued::path("usage").c_str());
    EXPECT_EQ(fromFile.verifyResult(), Certificate::notVerified);
    EXPECT_FALSE(fromFile.secure(0));
    EXPECT_EQ(fromFile.subject().entry(NID_commonName), "usage.example.com");
    EXPECT_EQ(fromFile.issuer().entry(NID_commonName), "Certificate Test CA");

    // The RSA fixture pair: the key belongs to the certificate, another one
    // does not.
    Certificate fixture(OpenSSLTest::fixturePath("certificate.pem").c_str());
    EXPECT_TRUE(fixture.matches(PrivateKey(OpenSSLTest::fixture("rsa2048.pem").c_str())));
    EXPECT_FALSE(fixture.matches(PrivateKey(OpenSSLTest::fixture("other2048.pem").c_str())));
}

// A peer certificate after a handshake over a socket pair, with its
// verification result.
TEST(Certificate, FromAConnection)
{
    auto const& files = Testing::TlsFiles::instance();
    ASSERT_TRUE(files.error.empty()) << files.error;
    struct Case {
        char const* name;
        Testing::Issued const& identity;
        long verifyResult;
    };
    std::vector<Case> const cases = {
        {"verified", files.server, X509_V_OK},
        // X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY
        {"unknown issuer", files.stranger, 20},
        // X509_V_ERR_CERT_HAS_EXPIRED
        {"expired", files.expired, 10},
    };
    SslContext client(true);
    ASSERT_EQ(client.set_CAfile(files.ca.c_str()), 1);
    Hostname localhost("localhost", false);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        SslContext server(c.identity.certificate.c_str(), c.identity.key.c_str());
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        Connection near(client, fds[0], "localhost");
        Connection far(server, fds[1], nullptr);
        EXPECT_EQ(failureOf([&] { Certificate{&near}; }), "nullptr is not allowed") << "no handshake yet";
        std::thread other([&] { SSL_do_handshake(far.ssl()); });
        ASSERT_EQ(SSL_do_handshake(near.ssl()), 1);
        other.join();
        std::unique_ptr<Certificate> certificate = std::make_unique<Certificate>(&near);
        EXPECT_EQ(certificate->verifyResult(), c.verifyResult);
        EXPECT_EQ(certificate->secure(0), c.verifyResult == X509_V_OK);
        // The names fit whatever the chain did.
        EXPECT_TRUE(certificate->isValidFor(localhost));
        EXPECT_EQ(certificate->secure(localhost, 0), c.verifyResult == X509_V_OK);
        // Without a key-usage extension only the placeholder bit 1 is "set".
        EXPECT_EQ(certificate->keyUsage(), 1u);
        EXPECT_EQ(certificate->secure(1), c.verifyResult == X509_V_OK);
        EXPECT_FALSE(certificate->secure(0x0080));
        close(fds[0]);
        close(fds[1]);
        ERR_clear_error();
    }
}

} // namespace
