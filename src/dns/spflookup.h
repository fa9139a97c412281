#pragma once

#include "dns/registry.h"
#include "dns/spfprocedure.h"
#include "dns/spfterms.h"
#include "dnslib/handler.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The evaluation of one domain's SPF record within a check (RFC 7208
// section 4): it fetches the domain's TXT records, keeps the one that starts
// with "v=spf1", parses it and evaluates its mechanisms in order, then its
// redirect, and tells its callback the result once, from the loop:
//
//   no SPF record, or the name does    none (a redirect's target: permerror)
//   not exist, or no query possible
//   two or more SPF records            permerror
//   a record that does not parse       permerror
//   a DNS failure or time-out          temperror
//   a mechanism matched                its qualifier's result, or the error
//                                      it met (see Mechanism, Context limits)
//   nothing matched, no redirect       neutral
//   a redirect                         the target's result
//
// An include or redirect runs a nested lookup on the same context. Failures
// inside the evaluation never escape: an answer that cannot be read gives
// temperror, anything else that throws permerror. An exception out of the
// callback is reported through the process's failure hook.
//
// Ownership: a lookup owns itself from start() until it has told its
// callback, and is gone by the time the callback runs; meanwhile it is
// listed in the context's in-flight registry, and a context that is
// abandoned or destroyed first ends it without a word. It does not own the
// context, which must outlive it. Thread safety: the check's loop thread
// only. Not copyable.

namespace DNS {
class Operation;
class Response;
}

namespace Quillmere::Dns::Spf2 {

class Context;

class Lookup final : public DNS::Handler, public Procedure, private Internal::Registered {
public:
    // Receives the domain and the result.
    using Callback = std::function<void(char const* domain, char const* result)>;

    // Starts the evaluation of `domain`'s record: sends its TXT query (one
    // lookup counted) or, when the resolver refuses the name, schedules the
    // result none (permerror when `nested`). Nothing is told from inside
    // this call. When it throws, nothing was started.
    // REQUIRES: `context` outlives the lookup.
    static void start(Context* context, std::string domain, bool nested, Callback callback);

    // Starts a whole check of `domain`: a top-level lookup whose callback
    // keeps the context alive until the check has reported.
    static void check(std::shared_ptr<Context> const& context, std::string domain, Callback callback);

    Lookup(Lookup const&) = delete;
    Lookup& operator=(Lookup const&) = delete;

    void onResolved(DNS::Operation const* operation, DNS::Response const& response) override;
    void onFailure(DNS::Operation const* operation, int rcode) override;
    void onCancelled(DNS::Operation const* operation) override;

    void report(char const* result) noexcept override;
    void proceed() noexcept override;
    // A nested check that cannot be started ends this record with temperror.
    void lookup(char const* domain, bool nested, std::function<void(char const*, char const*)> const& callback) noexcept override;

    std::string const& domain() const { return _domain; }

private:
    Lookup(Context* context, std::string domain, bool nested, Callback callback);
    ~Lookup() override = default;

    void discard() noexcept override { delete this; }

    Context* _context;
    std::string _domain;
    bool _nested;
    std::optional<Record::Terms> _record;
    size_t _next = 0;
    Callback _callback;
};

} // namespace Quillmere::Dns::Spf2
