/*
 * Exercises the OpenSSL calls directly on the fixture certificate and its keys. The TLS tests join
 * a client and a server over a socket pair, with the server on a second thread, and look at names,
 * ciphers, data, verification results and DANE. The certificate test reads the fields and compares
 * the printed ones with the output of the openssl command. Contexts and certificates are raw
 * pointers that each test frees itself, while Peers owns the connections and sockets. Calls
 * expected to fail leave entries in the thread's error queue, which the tests clear before going
 * on.
 */
#include "openssl/openssl.h"
#include "openssl/privatekey.h"
#include "openssl/testsupport.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace Quillmere::OpenSSL;
using namespace OpenSSLTest;

namespace {

// Sent by the client as the server name, and also the common name expected in the fixture
// certificate.
std::string const serverName = "test.glimmerant.example";

// BIO_CTRL_INFO hands out a pointer into the BIO's own buffer, without a terminating zero. The
// text is therefore copied by length, and the BIO stays the owner and keeps its content.
std::string memoryText(bio_st* bio)
{
    char* data = nullptr;
    long size = BIO_ctrl(bio, BIO_CTRL_INFO, 0, &data);
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

// The caller owns the result and releases it with X509_free. It is null when the file cannot be
// parsed.
x509_st* readCertificate()
{
    bio_st* file = BIO_new(BIO_s_file());
    std::string const path = fixturePath("certificate.pem");
    // BIO_CLOSE ties the file to the BIO, so BIO_free also closes it. The const_cast only
    // satisfies the untyped parameter of BIO_ctrl.
    EXPECT_EQ(BIO_ctrl(file, BIO_C_SET_FILENAME, BIO_CLOSE | BIO_FP_READ, const_cast<char*>(path.c_str())), 1);
    x509_st* certificate = PEM_read_bio_X509(file, nullptr, nullptr, nullptr);
    BIO_free(file);
    return certificate;
}

// The server end: a context with the fixture certificate and key.
ssl_ctx_st* serverContext()
{
    ssl_ctx_st* context = SSL_CTX_new(TLS_server_method());
    EXPECT_EQ(SSL_CTX_use_certificate_chain_file(context, fixturePath("certificate.pem").c_str()), 1);
    // Comes after the certificate, so the key is held against the certificate already in the
    // context.
    EXPECT_EQ(SSL_CTX_use_PrivateKey_file(context, fixturePath("rsa2048.pem").c_str(), SSL_FILETYPE_PEM), 1);
    EXPECT_TRUE(SSL_CTX_check_private_key(context));
    return context;
}

// Two connected TLS ends for one handshake. The contexts stay with the caller; the connections and
// sockets belong to this object.
struct Peers {
    ssl_st* client = nullptr;
    ssl_st* server = nullptr;
    int fds[2] = {-1, -1};

    Peers(ssl_ctx_st* clientContext, ssl_ctx_st* serverContext)
    {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        client = SSL_new(clientContext);
        server = SSL_new(serverContext);
        // SSL_set_fd leaves the descriptor with the caller, so SSL_free does not close it and the
        // destructor must.
        EXPECT_EQ(SSL_set_fd(client, fds[0]), 1);
        EXPECT_EQ(SSL_set_fd(server, fds[1]), 1);
        SSL_set_connect_state(client);
        SSL_set_accept_state(server);
    }

    ~Peers()
    {
        SSL_free(client);
        SSL_free(server);
        close(fds[0]);
        close(fds[1]);
    }

    // Runs both handshakes on blocking sockets; true when both complete.
    bool handshake()
    {
        int serverResult = 0;
        // Each end blocks until the other answers, so the two handshakes cannot run one after the
        // other on one thread.
        std::thread other([&] {
            serverResult = SSL_do_handshake(server);
            // A failed client handshake must not leave the server waiting.
            if (serverResult != 1) shutdown(fds[1], SHUT_RDWR);
        });
        int clientResult = SSL_do_handshake(client);
        if (clientResult != 1) shutdown(fds[0], SHUT_RDWR);
        // serverResult is written by the other thread and may be read only after this join.
        other.join();
        return clientResult == 1 && serverResult == 1;
    }
};

} // namespace

TEST(OpenSSLTls, HandshakeWithServerNameAndData)
{
    ssl_ctx_st* server = serverContext();
    std::string seenName;
    // The unary plus turns the captureless lambda into a plain function pointer. It is passed on
    // as a generic pointer and called by the library with its real type, so the signature must be
    // exactly the one OpenSSL expects.
    auto onServerName = +[](ssl_st* ssl, int*, void*) -> int { return SSL_get_servername(ssl, 0) ? 0 : 3; };
    constexpr int setServerNameCallback = 53;
    EXPECT_EQ(SSL_CTX_callback_ctrl(server, setServerNameCallback, reinterpret_cast<void (*)()>(onServerName)), 1);

    ssl_ctx_st* client = SSL_CTX_new(TLS_client_method());
    // The call returns the resulting option set, so the bit can be checked in the same step; the
    // mode control below works the same way.
    EXPECT_NE(SSL_CTX_set_options(client, SSL_OP_NO_SSLv3) & SSL_OP_NO_SSLv3, 0);
    EXPECT_NE(SSL_CTX_ctrl(client, SSL_CTRL_MODE, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER, nullptr) &
                  SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER,
              0);
    EXPECT_EQ(SSL_CTX_ctrl(client, SSL_CTRL_SET_MIN_PROTO_VERSION, 0x0303, nullptr), 1);
    EXPECT_EQ(SSL_CTX_ctrl(client, SSL_CTRL_SET_MAX_PROTO_VERSION, 0x0304, nullptr), 1);
    EXPECT_EQ(SSL_CTX_set_default_verify_paths(client), 1);
    // The certificate is self-signed, so it is its own trust anchor. Without this line the verify
    // result further down would not be X509_V_OK.
    EXPECT_EQ(SSL_CTX_load_verify_locations(client, fixturePath("certificate.pem").c_str(), nullptr), 1);
    EXPECT_EQ(SSL_CTX_set_security_level(client, 1), 1);
    // This list governs TLS 1.2 and below, while TLS 1.3 suites are set separately by the next
    // call. They come first in the combined list, which is why entry 0 is the TLS 1.3 suite and
    // more entries follow.
    EXPECT_EQ(SSL_CTX_set_cipher_list(client, "HIGH"), 1);
    EXPECT_EQ(SSL_CTX_set_ciphersuites(client, "TLS_AES_128_GCM_SHA256"), 1);
    // The stack belongs to the context and must not be freed here.
    stack_st* ciphers = SSL_CTX_get_ciphers(client);
    ASSERT_NE(ciphers, nullptr);
    ASSERT_GT(stack_num(ciphers), 1);
    EXPECT_STREQ(SSL_CIPHER_get_name(static_cast<ssl_cipher_st const*>(stack_value(ciphers, 0))),
                 "TLS_AES_128_GCM_SHA256");

    {
        // The inner scope ends the connections before the contexts are freed.
        Peers peers(client, server);
        EXPECT_EQ(SSL_set_SSL_CTX(peers.client, client), client);
        // Has to be set before the handshake, since the name travels in the client's first
        // message.
        EXPECT_EQ(SSL_ctrl(peers.client, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                           const_cast<char*>(serverName.c_str())),
                  1);
        EXPECT_STREQ(SSL_get_cipher_list(peers.client, 0), "TLS_AES_128_GCM_SHA256");
        SSL_set_read_ahead(peers.server, 1);
        EXPECT_EQ(SSL_get_read_ahead(peers.server), 1);
        ASSERT_TRUE(peers.handshake());
        // For a positive result the library reports no error, which is 0.
        EXPECT_EQ(SSL_get_error(peers.client, 1), 0);

        EXPECT_STREQ(SSL_get_servername(peers.server, 0), serverName.c_str());
        ssl_cipher_st const* cipher = SSL_get_current_cipher(peers.client);
        EXPECT_STREQ(SSL_CIPHER_get_name(cipher), "TLS_AES_128_GCM_SHA256");
        EXPECT_STREQ(SSL_CIPHER_get_version(cipher), "TLSv1.3");
        // The return value is the number of secret bits and the out parameter the size the
        // algorithm works with; here both are 128.
        int algorithmBits = 0;
        EXPECT_EQ(SSL_CIPHER_get_bits(cipher, &algorithmBits), 128);
        EXPECT_EQ(algorithmBits, 128);
        // The IANA number of the suite (0x1301) under OpenSSL's 0x0300 prefix.
        EXPECT_EQ(SSL_CIPHER_get_id(cipher), 0x03001301u);
        // 128 bytes is the smallest buffer SSL_CIPHER_description accepts.
        char description[128];
        EXPECT_NE(std::string(SSL_CIPHER_description(cipher, description, sizeof description)).find("TLSv1.3"),
                  std::string::npos);

        // The self-signed certificate is trusted through the verify location.
        EXPECT_EQ(SSL_get_verify_result(peers.client), X509_V_OK);
        // Returns a new reference, so it is freed below like the copy read from the file.
        x509_st* peer = SSL_get_peer_certificate(peers.client);
        x509_st* expected = readCertificate();
        ASSERT_NE(peer, nullptr);
        EXPECT_EQ(X509_cmp(peer, expected), 0);
        X509_free(peer);
        X509_free(expected);

        std::string const message = "ping";
        EXPECT_EQ(SSL_write(peers.client, message.data(), static_cast<int>(message.size())), 4);
        char buffer[16] = {};
        // Takes 2 of the 4 bytes sent. The other 2 are already decrypted and show up as pending;
        // the next read asks for 14 and gets just those 2.
        EXPECT_EQ(SSL_read(peers.server, buffer, 2), 2);
        EXPECT_EQ(SSL_pending(peers.server), 2);
        EXPECT_EQ(SSL_read(peers.server, buffer + 2, sizeof buffer - 2), 2);
        // The buffer starts out zeroed, so the 4 bytes read are already a terminated string.
        EXPECT_STREQ(buffer, "ping");

        // 0 means that the close notice was sent but the peer's has not arrived, which is no
        // failure; only a negative result is.
        EXPECT_GE(SSL_shutdown(peers.client), 0);
        EXPECT_NE(SSL_get_shutdown(peers.client), 0);
    }
    SSL_CTX_free(client);
    SSL_CTX_free(server);
}

TEST(OpenSSLTls, UntrustedCertificateIsReportedNotRefused)
{
    ssl_ctx_st* server = serverContext();
    ssl_ctx_st* client = SSL_CTX_new(TLS_client_method());
    {
        Peers peers(client, server);
        // No verify mode is set, so a client only records the verification failure and the
        // handshake still completes. Code relying on this default must look at the verify result
        // itself.
        ASSERT_TRUE(peers.handshake());
        constexpr long selfSigned = 18;
        EXPECT_EQ(SSL_get_verify_result(peers.client), selfSigned);
        EXPECT_STRNE(X509_verify_cert_error_string(selfSigned), "ok");
        EXPECT_STREQ(X509_verify_cert_error_string(X509_V_OK), "ok");
    }
    SSL_CTX_free(client);
    SSL_CTX_free(server);
}

TEST(OpenSSLTls, DaneRecordsDecideTheHandshake)
{
    ASSERT_TRUE(supportsDane());
    // A DANE-EE record (usage 3) on the SHA-256 (matching type 1) of the
    // certificate's public key (selector 1), computed by the openssl command.
    TempDir folder;
    // The DER form of a public key is the structure that selector 1 covers, so hashing the file
    // gives the record's data.
    auto spki = run({"openssl", "pkey", "-pubin", "-in", fixturePath("rsa2048.pub.pem"), "-outform", "DER", "-out",
                     folder / "spki.der"});
    ASSERT_EQ(spki.status, 0) << spki.errors;
    std::string const der = readFile(folder / "spki.der");
    unsigned char digest[32];
    SHA256(reinterpret_cast<unsigned char const*>(der.data()), der.size(), digest);

    ssl_ctx_st* server = serverContext();
    ssl_ctx_st* plain = SSL_CTX_new(TLS_client_method());
    ssl_ctx_st* dane = SSL_CTX_new(TLS_client_method());
    // DANE must be enabled on the context before a connection made from it can enable it.
    ASSERT_GT(SSL_CTX_dane_enable(dane), 0);

    for (bool matching : {true, false}) {
        std::string data(reinterpret_cast<char*>(digest), sizeof digest);
        // Flips one bit of the digest. The length stays right, so the record is still accepted
        // below and only the comparison during the handshake can fail.
        if (!matching) data[0] ^= 1;
        Peers peers(dane, server);
        // Comes before the records are added, as they need the connection's DANE state.
        ASSERT_GT(SSL_dane_enable(peers.client, "glimmerant.example"), 0);
        // With this flag a matching DANE-EE record is enough, and the host names are not checked
        // as well.
        SSL_dane_set_flags(peers.client, DANE_FLAG_NO_DANE_EE_NAMECHECKS);
        ASSERT_EQ(SSL_add1_host(peers.client, "other.glimmerant.example"), 1);
        SSL_set_hostflags(peers.client, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        ASSERT_GT(SSL_dane_tlsa_add(peers.client, 3, 1, 1, reinterpret_cast<unsigned char const*>(data.data()),
                                    data.size()),
                  0);
        // Makes a failed match abort the handshake; without it both rounds would complete.
        SSL_set_verify(peers.client, SSL_VERIFY_PEER, nullptr);
        EXPECT_EQ(peers.handshake(), matching);
        // The round with the wrong digest leaves errors on this thread that later calls could
        // mistake for their own.
        ERR_clear_error();
    }

    // A context without DANE refuses it on its connections.
    {
        Peers peers(plain, server);
        EXPECT_LE(SSL_dane_enable(peers.client, "glimmerant.example"), 0);
        ERR_clear_error();
    }
    SSL_CTX_free(dane);
    SSL_CTX_free(plain);
    SSL_CTX_free(server);
}

TEST(OpenSSLCertificates, FieldsOfTheFixture)
{
    x509_st* certificate = readCertificate();
    ASSERT_NE(certificate, nullptr);
    EXPECT_EQ(X509_version(certificate), 2) << "version 3 is stored as 2";

    // The validity as the openssl command prints it.
    auto dates = run({"openssl", "x509", "-in", fixturePath("certificate.pem"), "-noout", "-startdate", "-enddate"});
    ASSERT_EQ(dates.status, 0) << dates.errors;
    // Rebuilds the command's two lines piece by piece, so one comparison covers both dates and
    // their format. The lengths passed count the newline: "\nnotAfter=" is 10 bytes.
    bio_st* out = BIO_new(BIO_s_mem());
    BIO_write(out, "notBefore=", 10);
    EXPECT_EQ(ASN1_TIME_print(out, X509_get_notBefore_(certificate)), 1);
    BIO_write(out, "\nnotAfter=", 10);
    EXPECT_EQ(ASN1_TIME_print(out, X509_get_notAfter_(certificate)), 1);
    BIO_write(out, "\n", 1);
    EXPECT_EQ(memoryText(out), dates.output);
    BIO_free(out);

    auto subject = run({"openssl", "x509", "-in", fixturePath("certificate.pem"), "-noout", "-subject", "-nameopt",
                        "RFC2253"});
    ASSERT_EQ(subject.status, 0) << subject.errors;
    X509_name_st* name = X509_get_subject_name(certificate);
    out = BIO_new(BIO_s_mem());
    BIO_write(out, "subject=", 8);
    // XN_FLAG_RFC2253: its string escapes (0x317), comma separators
    // (0x10000), reversed order (0x100000), unknown fields dumped (0x1000000).
    constexpr unsigned long rfc2253 = 0x1110317;
    EXPECT_GT(X509_NAME_print_ex(out, name, 0, rfc2253), 0);
    BIO_write(out, "\n", 1);
    EXPECT_EQ(memoryText(out), subject.output);
    BIO_free(out);
    EXPECT_EQ(X509_NAME_cmp(name, X509_get_issuer_name(certificate)), 0) << "self-signed";

    // The search starts after the given index, so -1 starts at the first entry. Searching again
    // from the hit and finding nothing shows that there is just one common name.
    int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    ASSERT_GE(index, 0);
    EXPECT_EQ(X509_NAME_get_index_by_NID(name, NID_commonName, index), -1);
    // Borrowed from the certificate, like the name and its entry, so it is not freed.
    asn1_string_st* commonName = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    EXPECT_EQ(ASN1_STRING_length(commonName), static_cast<int>(serverName.size()));
    EXPECT_EQ(ASN1_STRING_cmp(commonName, commonName), 0);
    unsigned char* utf8 = nullptr;
    // Allocates the text and returns its length; the caller frees it.
    ASSERT_EQ(ASN1_STRING_to_UTF8(&utf8, commonName), static_cast<int>(serverName.size()));
    EXPECT_EQ(reinterpret_cast<char*>(utf8), serverName);
    CRYPTO_free(utf8);

    // Decodes the extension into a new object owned by the caller.
    auto* alternatives = static_cast<stack_st*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    ASSERT_NE(alternatives, nullptr);
    EXPECT_EQ(stack_num(alternatives), 2);
    while (stack_num(alternatives) > 0) GENERAL_NAME_free(static_cast<GENERAL_NAME_st*>(stack_pop(alternatives)));
    // Frees only the container, which is why the names were popped and freed one by one first.
    stack_free(alternatives);

    // digitalSignature and keyEncipherment fit in the first octet.
    auto* usage = static_cast<asn1_string_st*>(X509_get_ext_d2i(certificate, NID_key_usage, nullptr, nullptr));
    ASSERT_NE(usage, nullptr);
    EXPECT_EQ(ASN1_STRING_length(usage), 1);
    ASN1_BIT_STRING_free(usage);

    evp_pkey_st* publicKey = X509_get_pubkey(certificate);
    // The size is in bytes: 2048 bits / 8 = 256.
    EXPECT_EQ(EVP_PKEY_size(publicKey), 256);
    EVP_PKEY_free(publicKey);
    // The temporary PrivateKey lives until the end of the full expression, so its key is valid for
    // the call but must not be kept beyond it.
    EXPECT_EQ(X509_check_private_key(certificate, PrivateKey(fixture("rsa2048.pem").c_str()).key()), 1);
    EXPECT_EQ(X509_check_private_key(certificate, PrivateKey(fixture("other2048.pem").c_str()).key()), 0);
    ERR_clear_error();

    x509_st* copy = X509_dup(certificate);
    EXPECT_EQ(X509_cmp(copy, certificate), 0);
    // The copy now has two references, hence the two calls of X509_free below.
    EXPECT_EQ(X509_up_ref(copy), 1);
    X509_free(copy);
    X509_free(copy);

    std::string const text = fixture("certificate.pem");
    // The BIO reads straight from the string without copying it, so the text must stay alive and
    // unchanged until the BIO is freed.
    bio_st* in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    x509_st* auxiliary = PEM_read_bio_X509_AUX(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    ASSERT_NE(auxiliary, nullptr);
    EXPECT_EQ(X509_cmp(auxiliary, certificate), 0);

    ssl_ctx_st* context = SSL_CTX_new(TLS_server_method());
    // The context takes its own reference, so the certificate is still freed separately at the
    // end.
    EXPECT_EQ(SSL_CTX_use_certificate(context, auxiliary), 1);
    EXPECT_EQ(SSL_CTX_use_certificate_file(context, fixturePath("certificate.pem").c_str(), SSL_FILETYPE_PEM), 1);
    EXPECT_FALSE(SSL_CTX_check_private_key(context)) << "no key loaded";
    ERR_clear_error();
    SSL_CTX_free(context);
    X509_free(auxiliary);
    X509_free(certificate);
}
