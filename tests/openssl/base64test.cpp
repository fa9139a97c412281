/*
 * Compares Base64 encodings with known texts, with and without line breaks, and exercises the
 * holder that owns one BIO. The encoder cases compare whole strings, so alphabet, padding and
 * newlines are checked together. The BIO case passes the raw pointers to the library, while the
 * holders keep ownership until the test ends.
 */
#include "openssl/base64.h"
#include "openssl/bio.h"
#include "openssl/openssl.h"

#include <gtest/gtest.h>
#include <string>

using Quillmere::OpenSSL::Base64;
using Quillmere::OpenSSL::Bio;

TEST(OpenSSLBase64, Rfc4648Vectors)
{
    struct Case {
        std::string input;
        std::string output;
    } const cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        // Bytes from the whole range, computed by hand from their bits.
        {std::string("\xff\xfe\x00", 3), "//4A"},
        {std::string("\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f\x41\x14\x93\x51\x55\x97\x61\x96\x9b\x71"
                     "\xd7\x9f\x82\x18\xa3\x92\x59\xa7\xa2\x9a\xab\xb2\xdb\xaf\xc3\x1c\xb3\xd3\x5d\xb7\xe3\x9e\xbb"
                     "\xf3\xdf\xbf",
                     48),
         "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(Base64::encode(c.input.data(), c.input.size(), false), c.output) << c.output;
        // With line breaks, non-empty text ends in a newline but empty input gives empty text. No
        // case exceeds 48 bytes, so one newline is enough.
        std::string lines = c.output.empty() ? "" : c.output + "\n";
        EXPECT_EQ(Base64::encode(c.input.data(), c.input.size(), true), lines) << c.output;
    }
}

TEST(OpenSSLBase64, LineBreaks)
{
    // 48 bytes are 16 groups of three, giving 16 * 4 = 64 characters, one full line; the 49th byte
    // starts the second.
    std::string const input(49, 'a');
    // "aaa" encodes as "YWFh"; the 49th byte alone as "YQ==".
    std::string line;
    for (int i = 0; i < 16; ++i) line += "YWFh";

    EXPECT_EQ(Base64::encode(input.data(), 48, false), line);
    EXPECT_EQ(Base64::encode(input.data(), 48, true), line + "\n");
    EXPECT_EQ(Base64::encode(input.data(), 49, false), line + "YQ==");
    EXPECT_EQ(Base64::encode(input.data(), 49, true), line + "\nYQ==\n");

    // A digest-sized and a signature-sized input stay on one line.
    std::string const large(256, '\x5a');
    // 256 bytes are 85 full groups and one byte over, so 86 * 4 = 344 characters.
    std::string const encoded = Base64::encode(large.data(), large.size(), false);
    EXPECT_EQ(encoded.size(), 344u);
    EXPECT_EQ(encoded.find('\n'), std::string::npos);
}

TEST(OpenSSLBio, OwnsOneMemoryBio)
{
    using namespace Quillmere::OpenSSL;
    Bio memory(BIO_s_mem());
    ASSERT_NE(memory.bio(), nullptr);
    EXPECT_EQ(BIO_write(memory.bio(), "hello", 5), 5);
    char* data = nullptr;
    EXPECT_EQ(BIO_ctrl(memory.bio(), BIO_CTRL_INFO, 0, &data), 5);
    EXPECT_EQ(std::string(data, 5), "hello");

    // A chain is freed one Bio at a time, each by its own holder.
    Bio filter(BIO_f_base64());
    BIO_set_flags(filter.bio(), BIO_FLAGS_BASE64_NO_NL);
    BIO_push(filter.bio(), memory.bio());
    EXPECT_EQ(BIO_write(filter.bio(), "hi", 2), 2);
    // "hi" is an incomplete group, so the flush is what writes its padded "aGk=". BIO_CTRL_INFO
    // consumed nothing earlier, so the memory holds 5 + 4 = 9 characters.
    BIO_ctrl(filter.bio(), BIO_CTRL_FLUSH, 0, nullptr);
    EXPECT_EQ(BIO_ctrl(memory.bio(), BIO_CTRL_INFO, 0, &data), 9);
    EXPECT_EQ(std::string(data, 9), "helloaGk=");
}
