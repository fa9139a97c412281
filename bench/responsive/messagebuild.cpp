/*
 * Supplies the shared steps for timing how a signed newsletter becomes a message with embedded
 * pictures. A document and a resource set go through build(), which constructs a Responsive::MIME,
 * gathers its problems through a callback and hands back the written text. That text can then go
 * to Floor::once(), which does only signing, hashing and copying on it. The same RSA fixture
 * serves as the key in the newsletter JSON and in the floor.
 */
#include "messagebuild.h"

#include "benchsupport.h"
#include "json/value.h"
#include "openssl/openssl.h"
#include "openssl/signature.h"
#include "responsive/errors.h"
#include "responsive/mime.h"
#include "responsive/outputflags.h"
#include "responsive/resource.h"

#include <fstream>
#include <memory>
#include <sstream>
#include <sys/resource.h>

namespace MessageBuild {

// The count runs from the start of the process, so the cost of a stretch of code is the difference
// between two calls.
long faults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

using namespace Quillmere;

std::string newsletter(int count)
{
    // JSON::Value(...).json() supplies the quotes and escapes around the PEM text, whose line
    // breaks may not stand raw in a JSON string.
    return R"({"version":28,"subject":"News for {$first}","text":"Hello {$first}, the news.",
  "from":{"name":"Shop","address":"news@shop.example"},"to":{"name":"{$first}","address":"{$mail}"},
  "replyTo":"help@shop.example","headers":{"X-Campaign":"spring","List-Unsubscribe":"<mailto:u@shop.example?u={$id}>"},
  "font":{"family":"Arial, sans-serif","size":"14px","color":"#333333"},"backgroundColor":"#eeeeee",
  "content":{"backgroundColor":"#ffffff","blocks":[)" +
                             BenchSupport::newsletterBlocks(count, "http://i.example/") +
                             R"(]},"dkim":[{"domain":"shop.example","selector":"news",
  "headers":["From","To","Subject","Reply-To","List-Unsubscribe"],"key":)" +
                             JSON::Value(fixture("rsa2048.pem")).json() + "}]}";
}

namespace {

// The header text a DKIM signature covers is a few hundred bytes.
constexpr size_t signedHeaders = 600;

} // namespace

std::string fixture(char const* name)
{
    // A file that cannot be opened yields an empty string, not an error.
    std::ifstream file(std::string(GLIMMERANT_FIXTURES) + "/openssl/" + name);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void Pictures::get(char const* url, Callback const& callback)
{
    auto found = _bytes.find(url);
    if (found == _bytes.end()) {
        // The fill letter follows the number of pictures held: the first gets 'a', the second 'b',
        // and the 27th 'a' again.
        char const fill = static_cast<char>('a' + _bytes.size() % 26);
        found = _bytes.emplace(url, BenchSupport::picture(fill, _size)).first;
    }
    callback(std::make_shared<BenchSupport::HeldPicture>(found->first, found->second));
}

bool build(benchmark::State& state, Responsive::Document const& document, Responsive::Resources& resources,
           std::string& text, size_t* parts)
{
    Responsive::Errors problems;
    Responsive::MIME message(&resources, document, Responsive::OutputFlags::embed,
                             [&problems](Responsive::MIME*, Responsive::Errors const& found) { problems = found; });
    // The problems are read as soon as the constructor returns, so the resources have to answer
    // within get(). On failure text and parts keep their old values.
    if (!problems.empty()) {
        state.SkipWithError(problems.messages.front().c_str());
        return false;
    }
    text = message.written();
    if (parts != nullptr) *parts = message.embedded().size();
    return true;
}

// _signer is made from _privateKey, so the key has to stay declared first in the class.
Floor::Floor() : _privateKey(fixture("rsa2048.pem").c_str()), _signer(_privateKey.key()) {}

void Floor::once(std::string const& message)
{
    unsigned char digest[32];
    OpenSSL::SHA256(reinterpret_cast<unsigned char const*>(message.data()), message.size(), digest);
    OpenSSL::Signature signature(_signer, "sha256");
    // Signs the first 600 bytes of the message in place of real header text, so the message must
    // be at least that long.
    benchmark::DoNotOptimize(signature.sign(message.data(), signedHeaders).data());
    std::string copy(message);
    benchmark::DoNotOptimize(copy.data());
    benchmark::DoNotOptimize(digest);
}

} // namespace MessageBuild
