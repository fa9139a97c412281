#include "dns/spfcontext.h"

#include "dns/spfprocedure.h"
#include "dns/spftick.h"
#include "dns/spfvalidateddomains.h"
#include "dnslib/context.h"

#include <memory>
#include <stdexcept>
#include <utility>

namespace Quillmere::Dns::Spf2 {

namespace {

// RFC 7208 section 4.3: an empty sender is the postmaster of the HELO name,
// a missing local part is "postmaster".
std::string sender(char const* sender, std::string const& helo)
{
    std::string text = sender != nullptr ? sender : "";
    if (text.empty()) return "postmaster@" + helo;
    if (text[0] == '@') return "postmaster" + text;
    return text;
}

// The handler of a term's query made of two callables, listed in the
// check's in-flight registry until its one callback (or until the check is
// abandoned). Like DNS::Callbacks: a cancelled query calls neither.
class Relay final : public DNS::Handler, private Internal::Registered {
public:
    Relay(DNS::Callbacks::Resolved const& resolved, DNS::Callbacks::Failed const& failed, Internal::Registry* inflight)
        : _resolved(resolved), _failed(failed)
    {
        enroll(inflight);
    }
    Relay(Relay const&) = delete;
    Relay& operator=(Relay const&) = delete;

    void onResolved(DNS::Operation const* operation, DNS::Response const& response) override
    {
        std::unique_ptr<Relay> self(this);
        leave();
        if (_resolved) _resolved(operation, response);
    }

    void onFailure(DNS::Operation const* operation, int rcode) override
    {
        std::unique_ptr<Relay> self(this);
        leave();
        if (_failed) _failed(operation, rcode);
    }

    void onCancelled(DNS::Operation const*) override { delete this; }

private:
    void discard() noexcept override { delete this; }

    DNS::Callbacks::Resolved _resolved;
    DNS::Callbacks::Failed _failed;
};

} // namespace

Context::Context(DNS::Context* core, Event::Loop* loop, char const* hostname, DNS::Ip const& ip, char const* helo, char const* sender)
    : _core(core), _loop(loop), _ip(ip), _helo(helo != nullptr ? helo : "")
{
    if (hostname == nullptr) throw std::invalid_argument("SPF check without a host name");
    _hostname = hostname;
    _sender = Spf2::sender(sender, _helo);
}

Context::~Context()
{
    _domains.reset();
    drop();
}

void Context::drop() noexcept
{
    std::list<Tick*> ticks = std::move(_ticks);
    _ticks.clear();
    for (Tick* tick : ticks) {
        tick->_context = nullptr;
        delete tick;
    }
}

void Context::discard() noexcept
{
    // Ending the lookups in flight may drop the last share of the context
    // (the top-level lookup holds one): it stays alive until this is done.
    std::shared_ptr<Context> keep = weak_from_this().lock();
    _domains.reset(); // cancels its lookups while the resolver still exists
    _core = nullptr;
    drop();
    _inflight.abandon();
}

DNS::Operation* Context::query(char const* name, int type, DNS::Handler* handler)
{
    if (_core == nullptr) return nullptr;
    DNS::Operation* operation = _core->query(name, static_cast<ns_type>(type), _core->bits(), handler);
    if (operation != nullptr) ++_lookups;
    return operation;
}

DNS::Operation* Context::query(char const* name, int type, DNS::Callbacks::Resolved const& resolved, DNS::Callbacks::Failed const& failed)
{
    if (_core == nullptr) return nullptr;
    auto relay = std::make_unique<Relay>(resolved, failed, &_inflight);
    DNS::Operation* operation = _core->query(name, static_cast<ns_type>(type), _core->bits(), relay.get());
    if (operation == nullptr) return nullptr;
    relay.release(); // ends itself after its callback, or with the check
    ++_lookups;
    return operation;
}

DNS::Operation* Context::query(DNS::Ip const& ip, DNS::Handler* handler)
{
    if (_core == nullptr) return nullptr;
    DNS::Operation* operation = _core->query(ip, _core->bits(), handler);
    if (operation != nullptr) ++_lookups;
    return operation;
}

bool Context::term() { return ++_terms <= maximumTerms; }

bool Context::voided() { return ++_voids <= maximumVoids; }

void Context::tick(std::function<void()> task)
{
    auto tick = std::make_unique<Tick>(this, std::move(task));
    _ticks.push_front(tick.get());
    tick->_entry = _ticks.begin();
    tick.release(); // the tick deletes itself when it runs, or the context deletes it
}

void Context::report(Procedure* procedure, char const* result)
{
    tick([procedure, result] { procedure->report(result); });
}

void Context::domains(std::function<void(ValidatedDomains const&)> callback)
{
    if (!_domains) {
        _domains = std::make_unique<ValidatedDomains>(this);
        _domains->start();
    }
    _domains->wait(std::move(callback));
}

} // namespace Quillmere::Dns::Spf2
