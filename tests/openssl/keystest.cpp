/*
 * Checks how private and public keys are read from text, how they sign and verify, and what an
 * Exception says. Text goes into a PrivateKey or PublicKey, whose handle is wrapped in a Key and
 * passed to a Signature. Results are compared with stored fixtures and with the openssl command
 * run as a separate process. The failure tests share OpenSSL's per-thread error queue, so they
 * check that it is empty after a failed read or verification; an entry left there could be
 * mistaken for the cause of a later failure.
 */
#include "openssl/exception.h"
#include "openssl/key.h"
#include "openssl/openssl.h"
#include "openssl/privatekey.h"
#include "openssl/publickey.h"
#include "openssl/rsa.h"
#include "openssl/signature.h"
#include "openssl/testsupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>

using namespace Quillmere::OpenSSL;
using namespace OpenSSLTest;

namespace {

// The base64 body of a PEM block: the lines between the armour lines.
std::string body(std::string const& pem)
{
    // Without a newline, find gives npos and adding 1 wraps to 0, so the text is taken from its
    // start.
    size_t begin = pem.find('\n') + 1;
    // The end lies at the first dash of the closing armour, so the result keeps its last newline.
    // Callers that need a single line strip newlines themselves.
    size_t end = pem.find("-----END");
    return pem.substr(begin, end - begin);
}

// Turns the outcome of a call into text that can be compared. A call that throws nothing yields
// "no exception", which fails against an expected message. Other exception types pass through to
// the test framework.
std::string messageOf(auto&& make)
{
    try {
        make();
    } catch (Exception const& error) {
        return error.what();
    }
    return "no exception";
}

// Signs `data` with the private key in `keyFile` through the openssl command.
std::string commandSignature(TempDir const& folder, std::string const& keyFile, std::string const& data)
{
    // The file names are fixed, so calls on the same folder overwrite each other's data and
    // signature. commandVerifies uses the same two names.
    writeFile(folder / "data", data);
    auto signing = run({"openssl", "dgst", "-sha256", "-sign", keyFile, "-out", folder / "signature", folder / "data"});
    // An ASSERT macro returns without a value and would not compile in a function returning a
    // string, hence EXPECT.
    EXPECT_EQ(signing.status, 0) << signing.errors;
    return readFile(folder / "signature");
}

// Whether the openssl command accepts `signature` of `data` under the public key in `publicFile`.
bool commandVerifies(TempDir const& folder, std::string const& publicFile, std::string const& data,
                     std::string const& signature)
{
    writeFile(folder / "data", data);
    writeFile(folder / "signature", signature);
    auto verifying = run({"openssl", "dgst", "-sha256", "-verify", publicFile, "-signature", folder / "signature",
                          folder / "data"});
    // Both the exit status and the exact output must agree, so a command that fails to start or
    // prints something else counts as a refusal.
    return verifying.status == 0 && verifying.output == "Verified OK\n";
}

} // namespace

// Reading is checked through pem(), which must give the same unencrypted PKCS#8 text whichever
// form went in.
TEST(OpenSSLPrivateKey, EveryFormOfTheTextReadsTheSameKey)
{
    std::string const pem = fixture("rsa2048.pem");
    std::string const base64 = body(pem);
    std::string oneLine;
    std::string scattered;
    for (char c : base64) {
        if (c == '\n') continue;
        oneLine += c;
        scattered += c;
        // The size includes the blanks already added, so after the first 7 characters a pair
        // follows every 5 or fewer: size 7 grows to 9, and 14 is reached 5 characters later.
        if (scattered.size() % 7 == 0) scattered += " \t";
        // Checked after the blanks went in. Size 49 jumps to 51 and misses 50, so the first break
        // comes when 98 grows to 100, which then becomes 102.
        if (scattered.size() % 50 == 0) scattered += "\r\n";
    }
    // The key's unencrypted PKCS#8 form, as the openssl command writes it.
    std::string const expected = fixture("rsa2048.pkcs8.pem");

    struct Case {
        char const* name;
        std::string text;
    } const cases[] = {
        {"PKCS#1 PEM", pem},
        {"PKCS#8 PEM", expected},
        {"bare base64 in lines", base64},
        {"bare base64 on one line", oneLine},
        {"bare base64 with blanks and line breaks", "\n  " + scattered + "\n\n"},
    };
    for (auto const& c : cases) {
        PrivateKey key(c.text.c_str());
        EXPECT_EQ(key.pem(), expected) << c.name;
        // A 2048-bit RSA key gives signatures of 2048 / 8 = 256 bytes.
        EXPECT_EQ(EVP_PKEY_size(key.key()), 256) << c.name;
    }
}

// An undecodable text and a decodable but inconsistent key must fail with different messages: the
// first is refused while decoding, the second when its numbers are checked against each other.
TEST(OpenSSLPrivateKey, TextsThatHoldNoUsableKey)
{
    std::string const pem = fixture("rsa2048.pem");
    // OpenSSL's own reason text for undecodable key material.
    std::string const unreadable = "unsupported";
    struct Case {
        char const* name;
        std::string text;
        std::string message;
    } const cases[] = {
        {"public key", fixture("rsa2048.pub.pem"), unreadable},
        {"truncated PEM", pem.substr(0, pem.size() / 2), unreadable},
        {"empty text", "", unreadable},
        {"blanks only", " \n\t ", unreadable},
        {"not base64", "this is not a key", unreadable},
        {"inconsistent key", fixture("rsa2048.inconsistent.pem"), "Invalid RSA private key"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(messageOf([&] { PrivateKey key(c.text.c_str()); }), c.message) << c.name;
        // Nothing of the failure is left on the thread's error queue.
        EXPECT_EQ(ERR_get_error(), 0u) << c.name;
    }
    // A null pointer must be reported like an empty text, not dereferenced.
    EXPECT_EQ(messageOf([] { PrivateKey key(nullptr); }), unreadable);
}

TEST(OpenSSLPrivateKey, ReportsItsOwnErrorNotAnEarlierOne)
{
    // Leave errors of an unrelated failure on the queue, as code that does
    // not clean up after itself would.
    std::string const inconsistent = fixture("rsa2048.inconsistent.pem");
    // The BIO reads straight from the string's memory without copying it, so the string must
    // outlive the BIO.
    bio_st* bio = BIO_new_mem_buf(inconsistent.data(), static_cast<int>(inconsistent.size()));
    Rsa rsa(PEM_read_bio_RSAPrivateKey(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    // Decoding does not check that the key's numbers fit together, so the inconsistent key still
    // loads here and fails in RSA_check_key.
    ASSERT_NE(rsa.rsa(), nullptr);
    // Each failed check adds errors to the queue. ERR_get_error hands out the oldest first, so a
    // constructor that did not clear the queue beforehand would report one of these.
    for (int i = 0; i < 3; ++i) EXPECT_NE(RSA_check_key(rsa.rsa()), 1);

    EXPECT_EQ(messageOf([] { PrivateKey key("this is not a key"); }), "unsupported");
    EXPECT_EQ(ERR_get_error(), 0u);
}

TEST(OpenSSLPrivateKey, EncryptedKeyFailsWithoutAskingOnTheTerminal)
{
    std::string const encrypted = fixture("rsa2048.encrypted.pem");

    // The child gets a terminal of its own, so that a pass-phrase prompt would
    // show on it (and would wait for an answer there).
    int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    // ptsname returns a pointer to storage it may reuse, so the name is copied before the fork.
    std::string const device = ptsname(terminal);

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A new session has no controlling terminal, so the terminal opened next becomes the
        // child's own. A prompt that goes to /dev/tty then lands there and not on the terminal of
        // whoever runs the tests.
        setsid();
        int tty = open(device.c_str(), O_RDWR);
        if (tty < 0) _exit(3);
        // Standard input is redirected too, in case a prompt reads its answer from there.
        dup2(tty, 0);
        try {
            PrivateKey key(encrypted.c_str());
            // The child leaves through _exit so that it does not flush output buffers or run exit
            // handlers inherited from the test program. Its codes are 0 for the expected
            // Exception, 1 for a key that was accepted, 2 for another exception and 3 for no
            // terminal.
            _exit(1);
        } catch (Exception const&) {
            _exit(0);
        } catch (...) {
            _exit(2);
        }
    }

    // Whatever the child writes on its terminal; a prompt (it ends in a
    // colon) is answered with a wrong pass phrase so that a faulty child ends.
    std::string shown;
    int status = 0;
    // waitpid gives 0 while the child runs. Polling for 50 ms per round lets the parent serve the
    // terminal and still notice the exit.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        pollfd fd = {terminal, POLLIN, 0};
        // poll also returns for a hang-up, so POLLIN is checked before reading.
        if (poll(&fd, 1, 50) > 0 && (fd.revents & POLLIN)) {
            char buffer[256];
            ssize_t got = read(terminal, buffer, sizeof buffer);
            if (got > 0) {
                std::string text(buffer, static_cast<size_t>(got));
                shown += text;
                if (text.find(':') != std::string::npos) {
                    EXPECT_EQ(write(terminal, "wrong\n", 6), 6);
                }
            }
        }
    }
    close(terminal);
    // A child killed by a signal has no exit code, so this must hold before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the encrypted key must fail with an Exception";
    EXPECT_EQ(shown, "") << "nothing may be asked on the terminal";
}

TEST(OpenSSLPrivateKey, CopiesShareTheKeyAndOutliveTheirSource)
{
    std::string const data = "copied keys sign alike";
    // Held by pointer so that the source can be destroyed in the middle of the test, before the
    // copy is used.
    auto source = std::make_unique<PrivateKey>(fixture("rsa2048.pem").c_str());
    PrivateKey copy(*source);

    Key sourceKey(source->key());
    std::string const expected = Signature(sourceKey, "sha256").sign(data.data(), data.size());
    source.reset();

    // RSA signatures with PKCS#1 v1.5 padding are deterministic.
    Key copyKey(copy.key());
    EXPECT_EQ(Signature(copyKey, "sha256").sign(data.data(), data.size()), expected);
    EXPECT_EQ(copy.pem(), fixture("rsa2048.pkcs8.pem"));
}

TEST(OpenSSLPrivateKey, CopiesAndAssignmentShareOneHandle)
{
    // One handle for every copy: what the library builds for a key on its
    // first signature (its provider form, the RSA blinding) then serves
    // every later signature, instead of being built again for each copy.
    PrivateKey const source(fixture("rsa2048.pem").c_str());
    PrivateKey const copy(source);
    // Compares the handles themselves, since equal PEM text would also be found in two separate
    // copies of the key.
    EXPECT_EQ(copy.key(), source.key());

    std::string const data = "assigned keys sign as their source";
    PrivateKey target(body(fixture("rsa2048.pem")).c_str());
    // Taken before the assignment, so it refers to the handle that target is about to give up.
    Key const before(target.key());
    PrivateKey const other(fixture("other2048.pem").c_str());
    EXPECT_EQ(target.pem(), fixture("rsa2048.pkcs8.pem"));
    target = other;
    EXPECT_EQ(target.key(), other.key());
    EXPECT_EQ(target.pem(), fixture("other2048.pkcs8.pem"));
    // The shared handle was not changed: a reference taken on the target's
    // old handle still signs with the old key, and the source of the
    // assignment is untouched.
    Key const sourceKey(source.key());
    Key const otherKey(other.key());
    Key const after(target.key());
    EXPECT_EQ(Signature(before, "sha256").sign(data.data(), data.size()),
              Signature(sourceKey, "sha256").sign(data.data(), data.size()));
    EXPECT_EQ(Signature(after, "sha256").sign(data.data(), data.size()),
              Signature(otherKey, "sha256").sign(data.data(), data.size()));
    // Without this check the two comparisons above could pass even if both keys signed alike.
    EXPECT_NE(Signature(after, "sha256").sign(data.data(), data.size()),
              Signature(before, "sha256").sign(data.data(), data.size()));
    EXPECT_EQ(other.pem(), fixture("other2048.pkcs8.pem"));

    // Assigning the handle it already has changes nothing.
    target = PrivateKey(other);
    EXPECT_EQ(target.key(), other.key());
    EXPECT_EQ(target.pem(), fixture("other2048.pkcs8.pem"));
}

TEST(OpenSSLPublicKey, ReadsPemAndBareBase64)
{
    std::string const pem = fixture("rsa2048.pub.pem");
    std::string oneLine;
    for (char c : body(pem)) {
        if (c != '\n') oneLine += c;
    }
    // The last form puts a blank in front and a line break and tab after the tenth character, so
    // white space is met inside the base64 as well as around it.
    for (std::string const& text : {pem, body(pem), oneLine, " " + oneLine.substr(0, 10) + "\n\t" + oneLine.substr(10)}) {
        PublicKey key(text.c_str());
        EXPECT_EQ(EVP_PKEY_size(key.key()), 256) << text;
    }
    // A private key contains the public numbers, yet its text is refused here.
    EXPECT_EQ(messageOf([] { PublicKey key(fixture("rsa2048.pem").c_str()); }), "unsupported");
    EXPECT_EQ(messageOf([] { PublicKey key(""); }), "unsupported");
    EXPECT_EQ(ERR_get_error(), 0u);
}

TEST(OpenSSLSignature, InteroperatesWithTheOpensslCommand)
{
    TempDir folder;
    // A fresh key in the traditional PKCS#1 form, so the exchange does not depend on the stored
    // fixtures.
    auto generating = run({"openssl", "genrsa", "-traditional", "-out", folder / "key.pem", "2048"});
    ASSERT_EQ(generating.status, 0) << generating.errors;
    auto extracting = run({"openssl", "rsa", "-in", folder / "key.pem", "-pubout", "-out", folder / "public.pem"});
    ASSERT_EQ(extracting.status, 0) << extracting.errors;

    PrivateKey privateKey(readFile(folder / "key.pem").c_str());
    PublicKey publicKey(readFile(folder / "public.pem").c_str());
    Key signing(privateKey.key());
    Key verifying(publicKey.key());

    std::string const data = "From: a@example.com\r\nSubject: signed\r\n\r\nbody\r\n";
    Signature signer(signing, "sha256");
    std::string const ours = signer.sign(data.data(), data.size());
    EXPECT_EQ(ours.size(), 256u);
    EXPECT_TRUE(commandVerifies(folder, folder / "public.pem", data, ours));
    // One extra byte of data must be refused, which shows that the acceptance above depends on the
    // data.
    EXPECT_FALSE(commandVerifies(folder, folder / "public.pem", data + "x", ours));

    std::string const theirs = commandSignature(folder, folder / "key.pem", data);
    // With PKCS#1 v1.5 padding the same key, digest and data give the same bytes, so the two
    // signatures can be compared directly.
    EXPECT_EQ(theirs, ours);
    EXPECT_TRUE(Signature(verifying, "sha256", theirs).verify(data.data(), data.size()));
}

TEST(OpenSSLSignature, WrongSignaturesAreRejected)
{
    PrivateKey privateKey(fixture("rsa2048.pem").c_str());
    PublicKey publicKey(fixture("rsa2048.pub.pem").c_str());
    Key signing(privateKey.key());
    Key verifying(publicKey.key());
    std::string const data = "some data";

    for (char const* digest : {"sha1", "sha256", "sha512"}) {
        Signature signer(signing, digest);
        std::string const good = signer.sign(data.data(), data.size());
        // The length follows from the key and not from the digest, so it is 256 for all three
        // digests.
        ASSERT_EQ(good.size(), 256u) << digest;
        EXPECT_EQ(signer.bytes(), good);

        std::string changed = good;
        // Flips one bit and keeps the length, so the refusal must come from the contents. The
        // 255-byte case below covers a wrong length.
        changed[100] ^= 0x01;
        EXPECT_TRUE(Signature(verifying, digest, good).verify(data.data(), data.size())) << digest;
        EXPECT_FALSE(Signature(verifying, digest, changed).verify(data.data(), data.size())) << digest;
        EXPECT_FALSE(Signature(verifying, digest, "").verify(data.data(), data.size())) << digest;
        EXPECT_FALSE(Signature(verifying, digest, good).verify("other data", 10)) << digest;
        EXPECT_FALSE(Signature(verifying, digest, good.substr(0, 255)).verify(data.data(), data.size())) << digest;
    }
    // A failed verification leaves nothing on the error queue.
    EXPECT_EQ(ERR_get_error(), 0u);

    // The digest named in the signature matters.
    std::string const sha1 = Signature(signing, "sha1").sign(data.data(), data.size());
    EXPECT_FALSE(Signature(verifying, "sha256", sha1).verify(data.data(), data.size()));
}

TEST(OpenSSLSignature, UnknownDigest)
{
    PrivateKey privateKey(fixture("rsa2048.pem").c_str());
    Key key(privateKey.key());

    // Signing looks the digest up late: this constructor accepts the unknown name and sign()
    // throws. The constructor that takes a signature to verify throws by itself, for a null name
    // too.
    Signature signer(key, "sha-unknown");
    EXPECT_EQ(messageOf([&] { signer.sign("x", 1); }), "unknown digest");
    EXPECT_EQ(messageOf([&] { Signature verifier(key, "sha-unknown", "abc"); }), "unknown digest");
    EXPECT_EQ(messageOf([&] { Signature verifier(key, nullptr, "abc"); }), "unknown digest");
}

TEST(OpenSSLSignature, KeepsItsKeyAfterTheKeyObjectsAreGone)
{
    std::string const data = "outlives";
    auto privateKey = std::make_unique<PrivateKey>(fixture("rsa2048.pem").c_str());
    auto key = std::make_unique<Key>(privateKey->key());
    Signature signer(*key, "sha256");
    // The Signature must hold its own reference to the key, because both objects it was made from
    // are gone before it signs.
    key.reset();
    privateKey.reset();

    std::string const signature = signer.sign(data.data(), data.size());
    PublicKey publicKey(fixture("rsa2048.pub.pem").c_str());
    // The temporary Key lives until the end of the whole expression, so it is still there during
    // verify().
    EXPECT_TRUE(Signature(Key(publicKey.key()), "sha256", signature).verify(data.data(), data.size()));
}

TEST(OpenSSLException, Messages)
{
    // The UL suffix picks the constructor for numeric error codes. The cast two lines below picks
    // the one for texts.
    EXPECT_STREQ(Exception(0UL).what(), "Unknown error code");
    EXPECT_STREQ(Exception("a message").what(), "a message");
    EXPECT_STREQ(Exception(static_cast<char const*>(nullptr)).what(), "Unknown error");
    EXPECT_THROW(Key(nullptr), Exception);
}
