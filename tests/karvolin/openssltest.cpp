/*
 * Checks a runtime binding to libssl whose digest functions are callable members. The shared
 * instance() and bindings built here from a null-terminated name list go through the same states:
 * library().opened() tells that a library was opened, while loaded() also needs its functions to
 * be found. The failure tests show that a digest member then throws when called instead of
 * crashing. The tests of the real library need libssl on the machine, with version 3 under its
 * versioned name.
 */
#include "karvolin/openssl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using Karvolin::Internal::OpenSSL;

namespace {

// Writes the high four bits of each byte first, so 0x0f becomes "0f" and leading zeros are kept.
// The result has exactly two characters per byte, as the published digests do.
std::string hex(unsigned char const* bytes, size_t size)
{
    static char const digits[] = "0123456789abcdef";
    std::string result;
    for (size_t i = 0; i < size; ++i) {
        result += digits[bytes[i] >> 4];
        result += digits[bytes[i] & 0x0f];
    }
    return result;
}

TEST(OpenSSL, InstanceIsLoadedOnceFromTheSystem)
{
    OpenSSL const& binding = OpenSSL::instance();
    EXPECT_EQ(&binding, &OpenSSL::instance());
    ASSERT_TRUE(binding.loaded()) << binding.library().error();
    ASSERT_NE(binding.library().name(), nullptr);
    // Compares just the nine characters of the prefix, so a versioned name such as libssl.so.3
    // passes too.
    EXPECT_EQ(std::strncmp(binding.library().name(), "libssl.so", 9), 0);
    EXPECT_TRUE(binding.library().error().empty());
}

TEST(OpenSSL, CandidatesEndWithNullAndIncludeOpenSSL3)
{
    std::vector<std::string> names;
    for (char const* const* name = OpenSSL::candidates(); *name != nullptr; ++name) names.emplace_back(*name);
    // Must be an assertion that ends the test, since the indexing below would be out of range on a
    // short list.
    ASSERT_EQ(names.size(), 80u);
    EXPECT_EQ(names.front(), "libssl.so");
    EXPECT_EQ(names[1], "libssl.so.3");
    EXPECT_EQ(names[3], "libssl.so.1.1");
    EXPECT_EQ(names.back(), "libssl.so.1.0.0");
}

TEST(OpenSSL, FindsOpenSSL3WithoutTheDevelopmentLink)
{
    // As on a machine without the unversioned development name: every
    // candidate but the first.
    OpenSSL binding(OpenSSL::candidates() + 1);
    ASSERT_TRUE(binding.loaded()) << binding.library().error();
    EXPECT_STREQ(binding.library().name(), "libssl.so.3");
}

TEST(OpenSSL, MissingLibraryIsNotLoaded)
{
    static char const* const missing[] = {"libglimmerant-missing-ssl.so", "libglimmerant-missing-ssl.so.9", nullptr};
    OpenSSL binding(missing);
    EXPECT_FALSE(binding.loaded());
    EXPECT_FALSE(binding.library().opened());
    EXPECT_FALSE(binding.library().error().empty());
    unsigned char out[16];
    // The empty function throws before anything is written to out.
    EXPECT_THROW(binding.MD5(reinterpret_cast<unsigned char const*>(""), 0, out), std::bad_function_call);
}

TEST(OpenSSL, LibraryWithoutTheFunctionsIsNotLoaded)
{
    // libuuid opens but has none of the digest or BIO functions.
    static char const* const other[] = {"libuuid.so.1", nullptr};
    OpenSSL binding(other);
    EXPECT_TRUE(binding.library().opened());
    EXPECT_FALSE(binding.loaded());
    EXPECT_FALSE(binding.MD5);
    unsigned char out[16];
    EXPECT_THROW(binding.MD5(reinterpret_cast<unsigned char const*>(""), 0, out), std::bad_function_call);
}

TEST(OpenSSL, DigestVectors)
{
    OpenSSL const& ssl = OpenSSL::instance();
    // Without this stop the table would copy empty functions, and the first call would throw.
    ASSERT_TRUE(ssl.loaded());
    struct Case {
        char const* name;
        std::function<OpenSSL::Digest> function;
        size_t size;
        char const* input;
        char const* expected;
    };
    // RFC 1321 appendix A.5, RFC 3174 / FIPS 180-2 appendix examples.
    std::vector<Case> const cases = {
        {"md5", ssl.MD5, 16, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"md5", ssl.MD5, 16, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"md5", ssl.MD5, 16, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"sha1", ssl.SHA1, 20, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"sha1", ssl.SHA1, 20, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"sha256", ssl.SHA256, 32, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"sha256", ssl.SHA256, 32, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"sha512", ssl.SHA512, 64, "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
         "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(std::string(test.name) + " of " + test.input);
        unsigned char digest[64];
        // The digest functions return the output buffer they were given, so the first check
        // compares addresses, not contents. The buffer fits the longest digest, the 64 bytes of
        // SHA-512; shorter ones leave the tail uninitialised, which is why hex reads only
        // test.size bytes.
        unsigned char* result =
            test.function(reinterpret_cast<unsigned char const*>(test.input), std::strlen(test.input), digest);
        EXPECT_EQ(result, digest);
        EXPECT_EQ(hex(digest, test.size), test.expected);
    }
}

} // namespace
