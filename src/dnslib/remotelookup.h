#pragma once

#include "dnslib/lookup.h"
#include "dnslib/message.h"
#include "dnslib/processor.h"

#include <arpa/nameser.h>
#include <cstddef>
#include <memory>
#include <set>
#include <utility>

// A lookup sent to the configured name servers.
//
// Over UDP each send goes to the next server, `interval` seconds after the
// one before, until `attempts` sends are made; then it waits `timeout`
// seconds after the last send. A truncated answer moves it to TCP at once,
// to the server that sent it, and the time-out counts from that moment. An
// answer counts only when it comes from a server that was asked, with the
// query's identifier and questions.
// Owned by the engine; the loop's thread only.

namespace DNS {

class Inbound;

class RemoteLookup : public Lookup, private Processor, private Connector {
public:
    // Throws what building the query throws.
    RemoteLookup(Core* core, std::shared_ptr<Config> const& config, char const* name, ns_type type, Bits const& bits,
                 Handler* handler);
    ~RemoteLookup() override;

    void cancel() override;
    bool scheduled() const override { return _handler != nullptr && _count == 0 && _tcp == 0; }
    bool finished() const override { return _handler == nullptr; }
    bool exhausted() const override;
    double delay(double now) const override;
    bool execute(double now) override;
    void detach() override;

private:
    bool onReceived(Ip const& server, Response const& response) override;
    bool onLost(Ip const& server) override;
    bool onConnected(Ip const& server, Tcp* tcp) override;
    bool onFailure(Ip const& server) override;

    // Tells the handler about a response; false when it was told already.
    bool report(Response const& response);
    // Tells the handler about the time-out.
    bool timeout();
    // Drops every subscription and a pending connection.
    void unsubscribe();

    double _last = 0.0;
    size_t _count = 0;
    size_t _tcp = 0;
    size_t _offset;
    std::unique_ptr<Response> _truncated;
    std::set<std::pair<Inbound*, Ip>> _subscriptions;
    Connecting* _connecting = nullptr;
};

} // namespace DNS
