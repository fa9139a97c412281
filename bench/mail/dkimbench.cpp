// Signing and verifying the 235 KB message of the composition benchmark
// with a 2048-bit key, as the service signs (relaxed header, simple body)
// and fully relaxed; verification with the public key given directly.
// Then signing and writing a message of its own keys, as the service sends
// it, with one key and with two. Beside them the floor: one RSA-2048
// signature and SHA-256 over the written message.
//
// The key is tests/fixtures/openssl/rsa2048.pem (GLIMMERANT_FIXTURES).
// With GLIMMERANT_DKIM_MESSAGE set to a path, BM_Verify also writes the
// signed message there, so that another signer or verifier (dkimpy) can be
// timed on the same bytes.

#include "dns/hostname.h"
#include "filter/memory.h"
#include "filter/string.h"
#include "mail/extdkimkey.h"
#include "mail/message.h"
#include "mime/auth/dkimcanonicalization.h"
#include "mime/auth/dkimkey.h"
#include "mime/auth/dkimsignatures.h"
#include "mime/auth/dkimstatus.h"
#include "mime/capabilities.h"
#include "mime/contentid.h"
#include "mime/object.h"
#include "openssl/key.h"
#include "openssl/openssl.h"
#include "openssl/publickey.h"
#include "openssl/signature.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

std::string fixture(char const* name)
{
    std::ifstream file(std::string(GLIMMERANT_FIXTURES) + "/" + name, std::ios::binary);
    if (!file) throw std::runtime_error(std::string("missing fixture ") + name);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Words with one accented letter in twenty, lines of about 70 bytes.
std::string words(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string text;
    size_t column = 0;
    while (text.size() < size) {
        size_t letters = 1 + random() % 10;
        for (size_t i = 0; i < letters; ++i) {
            if (random() % 20 == 0) {
                text += "\xC3\xA9";
            } else {
                text += static_cast<char>('a' + random() % 26);
            }
        }
        column += letters + 1;
        if (column > 70) {
            text += "\r\n";
            column = 0;
        } else {
            text += ' ';
        }
    }
    return text;
}

std::string bytes(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string data(size, '\0');
    for (char& byte : data) byte = static_cast<char>(random() & 0xFF);
    return data;
}

// The composition benchmark's message: text 2 KB, HTML 50 KB, PNG 20 KB,
// PDF 100 KB, with address and subject fields.
struct Fixture {
    std::string text = words(2 * 1024, 1);
    std::string html = "<html><head><title>News</title></head><body><img src=\"logo.png\" width=\"600\"><p>" +
                       words(50 * 1024 - 200, 4) + "</p></body></html>";
    std::string png = bytes(20 * 1024, 2);
    std::string pdf = bytes(100 * 1024, 3);
    Quillmere::Mail::Message message;
    Quillmere::Mime::DkimKey key{Quillmere::Dns::Hostname("example.org", false), "sel",
                                fixture("openssl/rsa2048.pem").c_str(), nullptr, false};
    Quillmere::OpenSSL::PublicKey publicKey{fixture("openssl/rsa2048.pub.pem").c_str()};

    Fixture()
    {
        message.text(text.data(), text.size(), false);
        message.html(html.data(), html.size(), false);
        message.embed(Quillmere::Mime::ContentID(17), "logo.png", png.data(), png.size(), "image/png");
        message.attach("report.pdf", pdf.data(), pdf.size(), "application/pdf");
        message.object()->header().set("From", "Sender <sender@example.org>");
        message.object()->header().set("To", "reader@example.net");
        message.object()->header().set("Subject", "News of the week");
    }
};

Fixture& fixtureMessage()
{
    static Fixture fixture;
    return fixture;
}

std::string written(Quillmere::Mime::Object const& object)
{
    std::string text;
    {
        Quillmere::Filter::String sink(&text);
        object.encode(Quillmere::Mime::Capabilities::standard(), static_cast<Quillmere::Filter::Result*>(&sink), true);
    }
    return text;
}

// One signature of the message object (each replaces the one before).
void BM_Sign(benchmark::State& state)
{
    Fixture& f = fixtureMessage();
    Quillmere::Mime::Object& object = *f.message.object();
    Quillmere::Mime::Canonicalization const mode(false, state.range(0) == 0);
    for (auto _ : state) {
        if (!object.sign(Quillmere::Mime::Capabilities::standard(), f.key, 0, false, mode)) {
            state.SkipWithError("signing failed");
            break;
        }
    }
    state.counters["message_bytes"] = static_cast<double>(written(object).size());
}
BENCHMARK(BM_Sign)->ArgName("relaxed_body")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Verifying one signature of the message as received (parsed from text).
void BM_Verify(benchmark::State& state)
{
    Fixture& f = fixtureMessage();
    Quillmere::Mime::Object& object = *f.message.object();
    Quillmere::Mime::Canonicalization const mode(false, state.range(0) == 0);
    object.sign(Quillmere::Mime::Capabilities::standard(), f.key, 0, false, mode);
    std::string const text = written(object);
    if (char const* path = std::getenv("GLIMMERANT_DKIM_MESSAGE")) std::ofstream(path, std::ios::binary) << text;
    Quillmere::Mime::Object const received(text.data(), text.size());
    Quillmere::Mime::DkimSignatures const signatures(received);
    for (auto _ : state) {
        Quillmere::Mime::DkimStatus status(signatures[0]);
        if (status.initialize(received, signatures[0], f.publicKey, false) != Quillmere::Mime::Status::pass) {
            state.SkipWithError(status.reason());
            break;
        }
    }
}
BENCHMARK(BM_Verify)->ArgName("relaxed_body")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The message signed with its own key as the service sends it, once per
// change: signed and then written (0: object() and a separate write, which
// writes the body once for the body hash and again for the text) and
// written() (1: the body written once for both).
void BM_SignAndWrite(benchmark::State& state)
{
    Fixture& f = fixtureMessage();
    Quillmere::Mail::Message message;
    message.text(f.text.data(), f.text.size(), false);
    message.html(f.html.data(), f.html.size(), false);
    message.embed(Quillmere::Mime::ContentID(17), "logo.png", f.png.data(), f.png.size(), "image/png");
    message.attach("report.pdf", f.pdf.data(), f.pdf.size(), "application/pdf");
    message.object()->header().set("From", "Sender <sender@example.org>");
    message.add(Quillmere::Mail::ExtDkimKey(f.key, {"To", "Subject"}, 0, 0, false,
                                            Quillmere::Mime::Canonicalization(false, true)));
    size_t size = 0;
    for (auto _ : state) {
        message.touch();
        std::string const text = state.range(0) == 0 ? written(*message.object()) : message.written();
        size = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["message_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_SignAndWrite)->ArgName("written")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same with two keys, as requests usually carry them: of one body
// canonicalization (mixed 0: both relaxed/simple), which need one body
// hash between them, or of two (mixed 1: relaxed/simple and
// relaxed/relaxed), which need one each.
void BM_SignAndWriteTwoKeys(benchmark::State& state)
{
    Fixture& f = fixtureMessage();
    Quillmere::Mail::Message message;
    message.text(f.text.data(), f.text.size(), false);
    message.html(f.html.data(), f.html.size(), false);
    message.embed(Quillmere::Mime::ContentID(17), "logo.png", f.png.data(), f.png.size(), "image/png");
    message.attach("report.pdf", f.pdf.data(), f.pdf.size(), "application/pdf");
    message.object()->header().set("From", "Sender <sender@example.org>");
    Quillmere::Mime::DkimKey const second{Quillmere::Dns::Hostname("example.net", false), "two",
                                          fixture("openssl/rsa2048.pem").c_str(), nullptr, false};
    message.add(Quillmere::Mail::ExtDkimKey(f.key, {"To", "Subject"}, 0, 0, false,
                                            Quillmere::Mime::Canonicalization(false, true)));
    message.add(Quillmere::Mail::ExtDkimKey(second, {"To", "Subject"}, 0, 0, false,
                                            Quillmere::Mime::Canonicalization(false, state.range(1) == 0)));
    size_t size = 0;
    for (auto _ : state) {
        message.touch();
        std::string const text = state.range(0) == 0 ? written(*message.object()) : message.written();
        size = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["message_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_SignAndWriteTwoKeys)
    ->ArgNames({"written", "mixed"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMicrosecond);

// The floor: one RSA-2048 signature of a short text and SHA-256 over the
// whole written message.
void BM_Floor(benchmark::State& state)
{
    Fixture& f = fixtureMessage();
    std::string const text = written(*f.message.object());
    Quillmere::OpenSSL::Key reference(f.key.key());
    Quillmere::OpenSSL::Signature signature(reference, "sha256");
    unsigned char digest[32];
    for (auto _ : state) {
        benchmark::DoNotOptimize(signature.sign("header", 6).data());
        Quillmere::OpenSSL::SHA256(reinterpret_cast<unsigned char const*>(text.data()), text.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
}
BENCHMARK(BM_Floor)->Unit(benchmark::kMicrosecond);

} // namespace
