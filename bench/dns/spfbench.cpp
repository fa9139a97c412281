// What SPF evaluation costs apart from DNS: parsing a typical policy and a
// macro-heavy one, expanding a domain-spec with macros, and evaluating a
// record of many address terms, one term per loop iteration, to its result.

#include "dns/spfcontext.h"
#include "dns/spfdomain.h"
#include "dns/spfprocedure.h"
#include "dns/spfresult.h"
#include "dns/spfterms.h"
#include "event/loop.h"

#include <benchmark/benchmark.h>
#include <string>

namespace {

using namespace Quillmere::Dns::Spf2;

std::string const typical = "ip4:192.0.2.0/24 ip4:198.51.100.0/24 ip6:2001:db8::/32 include:_spf.example.com "
                            "include:_spf.example.net a mx:mail.example.com/28 ~all";
std::string const macros = "exists:%{ir}.%{l1r+-}._spf.%{d} a:%{d2}.trusted-domains.example.net/24//64 "
                           "include:%{ir}.%{v}._spf.%{d2} redirect=_spf.%{d} exp=explain._spf.%{d}";

void parse(benchmark::State& state, std::string const& text)
{
    for (auto _ : state) {
        Record::Terms terms(text.data(), text.size());
        benchmark::DoNotOptimize(terms.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(parse, typical, typical);
BENCHMARK_CAPTURE(parse, macros, macros);

void expand(benchmark::State& state)
{
    Quillmere::Event::ThreadLoop loop;
    Context context(nullptr, &loop, "checker.example.net", DNS::Ip("192.0.2.3"), "mail.example.org", "strong-bad@email.example.com");
    // The spec is parsed once, outside the timing, so only expansion is measured. For the sender
    // above, %{l1r-} splits "strong-bad" at the hyphen, reverses the parts and keeps the rightmost
    // one, giving "strong".
    Domain::Spec spec("%{ir}.%{v}.%{l1r-}.lp._spf.%{d2}");
    for (auto _ : state) benchmark::DoNotOptimize(spec.expand(context, "email.example.com", nullptr));
}
BENCHMARK(expand);

// Drives a record's mechanisms as a check does.
class Driver final : public Procedure {
public:
    Driver(Context& context, Record::Terms const& terms) : _context(context), _terms(terms) {}
    void report(char const* result) noexcept override { _result = result; }
    void proceed() noexcept override
    {
        // The index moves on before the term is evaluated, so a call back into proceed() finds the
        // next term. Running out of terms without a result gives neutral.
        if (_next < _terms.mechanisms()) _terms[_next++].evaluate(_context, "example.com", this);
        else _result = neutral;
    }
    // The callback is not called: a term that asks for DNS sets permerror instead. The ip4, ip6
    // and all terms used below need no lookup.
    void lookup(char const*, bool, std::function<void(char const*, char const*)> const&) noexcept override { _result = permerror; }
    char const* run(Quillmere::Event::Loop& loop)
    {
        // Position and result are reset so that one Driver can serve every iteration; the result
        // is read only once the loop has returned.
        _next = 0;
        _result = nullptr;
        proceed();
        loop.run();
        return _result;
    }

private:
    Context& _context;
    Record::Terms const& _terms;
    size_t _next = 0;
    char const* _result = nullptr;
};

void addressTerms(benchmark::State& state)
{
    std::string text;
    for (int i = 0; i < state.range(0); ++i) text += "ip4:198.51.100." + std::to_string(i) + " ";
    text += "ip6:2001:db8::/32 -all";
    Record::Terms terms(text.data(), text.size());
    Quillmere::Event::ThreadLoop loop;
    Context context(nullptr, &loop, "checker.example.net", DNS::Ip("192.0.2.3"), "mail.example.org", "a@example.com");
    Driver driver(context, terms);
    for (auto _ : state) {
        if (driver.run(loop) != fail) state.SkipWithError("wrong result");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * terms.size()));
}
BENCHMARK(addressTerms)->Arg(10)->Arg(100);

} // namespace
