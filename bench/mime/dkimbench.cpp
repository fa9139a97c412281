// The DKIM paths of a message at volume: the canonical body and its hash,
// both canonicalizations, of a 100 KB HTML body (the signer hashes every
// message it sends once per key); the relaxed canonical header of the
// fields a signer selects; and a DKIM-Signature value read and written
// back, as the signer's own check and every verifier do.

#include "mime/auth/bodyhash.h"
#include "mime/auth/canonicalizedbody.h"
#include "mime/auth/canonicalizedheader.h"
#include "mime/auth/dkimalgorithm.h"
#include "mime/auth/dkimsignature.h"
#include "mime/capabilities.h"
#include "mime/object.h"

#include "filter/memory.h"

#include <benchmark/benchmark.h>
#include <string>

using namespace Quillmere::Mime;

namespace {

std::string const& message()
{
    static std::string const text = [] {
        // Eight fields, closed by the blank line that separates them from the body.
        std::string mail = "From: Newsletter <news@example.org>\r\n"
                           "To: Joe <joe@example.net>\r\n"
                           "Subject: Your monthly newsletter with all the news of the month\r\n"
                           "Date: Tue, 15 Nov 1994 08:12:31 +0000\r\n"
                           "Message-ID: <0123456789abcdef@example.org>\r\n"
                           "MIME-Version: 1.0\r\n"
                           "Content-Type: text/html; charset=utf-8\r\n"
                           "Content-Transfer-Encoding: 7bit\r\n\r\n";
        // The size tested includes the header, and whole rows are added, so the message ends at
        // 100,000 bytes or less than one row above. Each row holds runs of blanks, a tab and a
        // blank before its line end: the relaxed form has to shorten all of these, while the
        // simple form keeps them.
        while (mail.size() < 100000) {
            mail += "<tr><td style=\"padding:0 10px;  font-family:Arial\">A line of text \t with  runs of "
                    "blanks and a trailing one </td></tr> \r\n";
        }
        return mail;
    }();
    return text;
}

void BodyHashSimple(benchmark::State& state)
{
    // Parsing the message and choosing the algorithm happen once, outside the timing.
    Object const object(message().data(), message().size());
    Algorithm const sha256("rsa-sha256");
    for (auto _ : state) {
        // The last argument is all that separates the two body benchmarks: true gives the simple
        // form, false the relaxed one. The canonical body is made anew each pass, so its cost is
        // counted together with the hash.
        CanonicalizedBody const body(Capabilities::standard(), object.body(), true);
        BodyHash const hash(body, sha256, 0);
        benchmark::DoNotOptimize(hash.value().data());
    }
    // The rate is taken over the body as it came in, not over its canonical form, so the simple
    // and relaxed figures can be compared directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * object.body().size()));
}
BENCHMARK(BodyHashSimple);

void BodyHashRelaxed(benchmark::State& state)
{
    Object const object(message().data(), message().size());
    Algorithm const sha256("rsa-sha256");
    for (auto _ : state) {
        CanonicalizedBody const body(Capabilities::standard(), object.body(), false);
        BodyHash const hash(body, sha256, 0);
        benchmark::DoNotOptimize(hash.value().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * object.body().size()));
}
BENCHMARK(BodyHashRelaxed);

void RelaxedHeader(benchmark::State& state)
{
    Object const object(message().data(), message().size());
    // A reference into the object, which therefore has to stay alive through the loop.
    Header const& header = object.header();
    for (auto _ : state) {
        // Fields accumulate in it, so each pass needs a fresh one.
        CanonicalizedHeader canonical(Capabilities::utf8(), false);
        // Runs from the last field to the first, the direction in which DKIM picks among fields of
        // the same name. The index is unsigned, so the loop tests i > 0 and reads i - 1: eight
        // fields give 7 down to 0, and an empty header gives none.
        for (size_t i = header.size(); i > 0; --i) canonical.add(header[i - 1]);
        canonical.close("DKIM-Signature: v=1; a=rsa-sha256; b=", 38);
        benchmark::DoNotOptimize(canonical.text().data());
    }
}
BENCHMARK(RelaxedHeader);

void SignatureReadAndWrite(benchmark::State& state)
{
    // Every name in h= is listed twice, so that adding another field of that name later breaks the
    // signature. The folds fall inside the h= list and the base64 of b=, where the reader has to
    // skip the line break and blank.
    std::string const value =
        "v=1; a=rsa-sha256; q=dns/txt; t=1700000000; c=relaxed/simple; s=newsletter; "
        "bh=2jUSOH9NhtVGCQWNr9BrIAPreKQjO6Sn7XIkfJVOzv8=; d=example.org;\r\n "
        "h=from:from:subject:subject:date:date:message-id:message-id:to:to:mime-version:\r\n "
        "mime-version:content-type:content-type; b=AuUoFEfDxTDkHlLXSZEpZj79LICEps6eda7W3deTVFOk4yAUoqOB\r\n "
        "4nujc7YopdG5dWLSdNg6xNAZpOPr+kHxt1IrE+NahM6L/LbvaHutKVdkLLkpVaVVQPzeRDI009SO2Il5Lu7rDNH6mZck\r\n "
        "BdrIx0orEtZV4bmp/YzhwvcubU4=";
    for (auto _ : state) {
        DkimSignature const signature(value.data(), value.size(), true, false);
        Quillmere::Filter::Memory memory;
        signature.encode(Capabilities::utf8(), &memory, false);
        benchmark::DoNotOptimize(memory.str().data());
    }
}
BENCHMARK(SignatureReadAndWrite);

} // namespace
