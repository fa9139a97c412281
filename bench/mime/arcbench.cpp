// The reading side of a sealer at volume: an Authentication-Results value
// of a busy hop read strictly and written back, and the ARC sets of a
// header with three sets ordered (every ARC field read strictly), as a
// sealer does before every new set.

#include "mime/auth/arcsealorder.h"
#include "mime/auth/authenticationresults.h"
#include "mime/capabilities.h"
#include "mime/object.h"

#include "filter/string.h"

#include <benchmark/benchmark.h>
#include <string>

using namespace Quillmere::Mime;

namespace {

// Also built into each set by chain(), which first runs when a benchmark calls it, after this
// string has been initialised.
std::string const results = "mx.example.net; dkim=pass (2048-bit key) header.d=example.org header.i=@example.org "
                            "header.b=oINEO8hg; spf=pass (sender IP is 192.0.2.1) smtp.mailfrom=bounce@example.org "
                            "smtp.helo=mail.example.org; dmarc=pass (p=reject dis=none) header.from=example.org; "
                            "arc=none reason=\"no chain\"";

std::string const& chain()
{
    static std::string const text = [] {
        std::string block;
        // Counts down, so set 3 stands on top and set 1 at the bottom, as in a real message where
        // each hop puts its fields above the earlier ones.
        for (int i = 3; i >= 1; --i) {
            std::string const n = std::to_string(i);
            // The first set has no earlier chain to report on, so cv is none for i=1 and pass for
            // 2 and 3. The b values are 340 letters long, a multiple of four, which makes them
            // valid base64 without padding (255 bytes).
            block += "ARC-Seal: i=" + n + "; a=rsa-sha256; t=1700000000; cv=" + (i == 1 ? "none" : "pass") +
                     "; d=example.org; s=arc;\r\n b=" + std::string(340, 'A') + "\r\n"
                     "ARC-Message-Signature: i=" + n + "; a=rsa-sha256; c=relaxed/relaxed; d=example.org; s=arc;\r\n"
                     " t=1700000000; h=from:to:subject:date:message-id:dkim-signature;\r\n"
                     " bh=KWSe46TZKCcDbH4klJPo+tjk5LWJnVRlP5pvjXFZYLQ=;\r\n b=" + std::string(340, 'B') + "\r\n"
                     "ARC-Authentication-Results: i=" + n + "; " + results + "\r\n";
        }
        block += "From: Ann <ann@example.org>\r\nTo: bob@example.net\r\nSubject: hello\r\n\r\n";
        return block;
    }();
    return text;
}

void ReadAndWriteAuthenticationResults(benchmark::State& state)
{
    for (auto _ : state) {
        AuthenticationResults const field(results.data(), results.size(), true);
        std::string text;
        {
            // The sink writes into text, which must outlive it; the block ends the sink before
            // text is looked at.
            Quillmere::Filter::String sink(&text);
            field.encode(Capabilities::utf8(), static_cast<Quillmere::Filter::Result*>(&sink), true);
        }
        benchmark::DoNotOptimize(text.data());
    }
    // Counts the input once per pass, although each pass both reads and writes the value, so the
    // rate covers the round trip.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * results.size()));
}
BENCHMARK(ReadAndWriteAuthenticationResults);

void OrderThreeArcSets(benchmark::State& state)
{
    // Built once outside the loop; each pass makes a new order from the same header.
    Object::ExtHeader const header(chain().c_str());
    for (auto _ : state) {
        ArcSealOrder const order(header);
        benchmark::DoNotOptimize(order.size());
    }
}
BENCHMARK(OrderThreeArcSets);

} // namespace
