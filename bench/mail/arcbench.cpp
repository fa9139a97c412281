// ARC at volume, on the 172 KB message of the composition benchmark with a
// 2048-bit key: sealing on fetch after a change (the message's own set
// taken off, a DKIM signature and a new ARC set made), and verifying a
// chain of one to three sets as a receiving sealer does before it seals
// (the chain read, the newest ARC-Message-Signature and every ARC-Seal
// verified; keys given directly, so no DNS is timed).
//
// The key is tests/fixtures/openssl/rsa2048.pem (GLIMMERANT_FIXTURES).

#include "dns/hostname.h"
#include "filter/string.h"
#include "mail/arckey.h"
#include "mail/extdkimkey.h"
#include "mail/message.h"
#include "mime/auth/arcmessagestatus.h"
#include "mime/auth/arcpublickeys.h"
#include "mime/auth/arcsealstatus.h"
#include "mime/auth/arcsignatures.h"
#include "mime/auth/authenticationresults.h"
#include "mime/auth/dkimcanonicalization.h"
#include "mime/auth/dkimkey.h"
#include "mime/capabilities.h"
#include "mime/contentid.h"
#include "mime/object.h"
#include "openssl/publickey.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

using namespace Quillmere;

std::string fixture(char const* name)
{
    std::ifstream file(std::string(GLIMMERANT_FIXTURES) + "/" + name, std::ios::binary);
    if (!file) throw std::runtime_error(std::string("missing fixture ") + name);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string words(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string text;
    size_t column = 0;
    while (text.size() < size) {
        size_t const letters = 1 + random() % 10;
        for (size_t i = 0; i < letters; ++i) text += static_cast<char>('a' + random() % 26);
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

std::string written(Mime::Object const& object)
{
    std::string text;
    {
        Filter::String sink(&text);
        object.encode(Mime::Capabilities::standard(), static_cast<Filter::Result*>(&sink), true);
    }
    return text;
}

// The composition benchmark's message with one DKIM key, one ARC key and
// the sealing hop's results.
struct Fixture {
    std::string text = words(2 * 1024, 1);
    std::string html = "<html><body><p>" + words(50 * 1024 - 200, 4) + "</p></body></html>";
    std::string png = bytes(20 * 1024, 2);
    std::string pdf = bytes(100 * 1024, 3);
    Mime::DkimKey key{Dns::Hostname("example.org", false), "sel", fixture("openssl/rsa2048.pem").c_str(), nullptr,
                      false};
    Mail::Message message;

    Fixture()
    {
        message.text(text.data(), text.size(), false);
        message.html(html.data(), html.size(), false);
        message.embed(Mime::ContentID(17), "logo.png", png.data(), png.size(), "image/png");
        message.attach("report.pdf", pdf.data(), pdf.size(), "application/pdf");
        Mime::Header& header = message.object()->header();
        header.set("From", "Sender <sender@example.org>");
        header.set("To", "reader@example.net");
        header.set("Subject", "News of the week");
        std::string const results = "mx.example.org; spf=pass smtp.mailfrom=sender@example.org";
        header.prepend(Mime::AuthenticationResults(results.data(), results.size(), true));
        Mail::ExtDkimKey const signing(key, {}, 0, 0, false, Mime::Canonicalization(false, true));
        message.add(signing);
        message.addArc(Mail::ArcKey(signing, "mx.example.org"));
        message.touch();
    }
};

void BM_SealOnFetch(benchmark::State& state)
{
    Fixture f;
    for (auto _ : state) {
        f.message.touch();
        benchmark::DoNotOptimize(f.message.object());
    }
    state.counters["message_bytes"] = static_cast<double>(written(*f.message.object()).size());
}
BENCHMARK(BM_SealOnFetch)->Unit(benchmark::kMicrosecond);

// The message with `sets` ARC sets (those above the first sealed over a
// chain whose keys were not looked up: cv=fail, but every signature good).
std::string chain(int sets)
{
    Fixture f;
    std::string text = written(*f.message.object());
    Mime::ArcPublicKeys unknown;
    unknown.error("example.org", "sel", "not looked up", false);
    for (int n = 1; n < sets; ++n) {
        Mime::Object object(text.data(), text.size());
        Mime::ArcSignatures const signatures(object);
        std::string const results = "relay.example.net; arc=fail";
        if (!object.resign(Mime::Capabilities::standard(), signatures, unknown, f.key,
                           Mime::AuthenticationResults(results.data(), results.size(), true), 0, false)) {
            throw std::runtime_error("sealing failed");
        }
        text = written(object);
    }
    return text;
}

void BM_VerifyChain(benchmark::State& state)
{
    std::string const text = chain(static_cast<int>(state.range(0)));
    OpenSSL::PublicKey const key(fixture("openssl/rsa2048.pub.pem").c_str());
    Mime::Object const received(text.data(), text.size());
    for (auto _ : state) {
        Mime::ArcSignatures const signatures(received);
        Mime::ArcMessageStatus top(signatures.signature());
        bool good = top.initialize(received, signatures.signature(), key, false) == Mime::Status::pass;
        for (auto const& seal : signatures.seals()) {
            Mime::ArcSealStatus status(seal, *signatures.order());
            good = good && status.initialize(received, seal, key, false) == Mime::Status::pass;
        }
        if (!good) {
            state.SkipWithError("a signature did not verify");
            break;
        }
    }
}
BENCHMARK(BM_VerifyChain)->ArgName("sets")->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);

} // namespace
