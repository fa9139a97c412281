#include "dns/spfcontext.h"

#include "dns/spfprocedure.h"
#include "dns/spftick.h"
#include "dns/spfvalidateddomains.h"
#include "dnslib/context.h"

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
    std::list<Tick*> ticks = std::move(_ticks);
    _ticks.clear();
    for (Tick* tick : ticks) {
        tick->_context = nullptr;
        delete tick;
    }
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
    DNS::Operation* operation = _core->query(name, static_cast<ns_type>(type), _core->bits(), resolved, failed);
    if (operation != nullptr) ++_lookups;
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
