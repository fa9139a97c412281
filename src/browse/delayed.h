#pragma once

#include "browse/httpconnection.h"
#include "browse/operation.h"
#include "dnslib/ip.h"
#include "event/handler.h"
#include "event/watcher.h"

#include <memory>
#include <string>

// Delayed is a connect request of the download client that waits for a
// free place under the client's connection limit (Base). When a place frees
// up the client upgrades it into a connection; the request is then kept
// until that connection goes, so that aborting the request aborts the
// connection.
//
// A request that cannot be served (the connection cannot start, or the
// client goes away while it waits) fails from the loop's next idle turn,
// never from inside the call (or the destructor) that found it out, and
// then destroys itself.
//
// Ownership: the client owns a waiting or upgraded request. A failing one,
// and an upgraded one whose client went away (it then counts its connection
// itself), own themselves. The host name, the handler and the loop must
// outlive the request. Thread safety: the client's loop thread only.
// Not copyable.

namespace Quillmere::Dns {
class Hostname;
}

namespace Quillmere::Event {
class Loop;
}

namespace Quillmere::OpenSSL {
class SslContext;
}

namespace Quillmere::Browse {

class Base;
class FixedHeaders;
class Handler;
class Via;

class Delayed : public Operation, public HttpConnection::Parent, public Event::IdleHandler {
public:
    // What owns waiting requests: told when one is aborted, and destroys it.
    class Parent {
    public:
        virtual void onAborted(Delayed* delayed) = 0;

    protected:
        ~Parent() = default;
    };

    Delayed(Dns::Hostname const& hostname, DNS::Ip const& remote, unsigned short port, bool https,
            Browse::Handler* handler, Parent* parent);

    // Stops a pending failure report; reports nothing.
    ~Delayed() override;

    // Makes the connection (an HTTPS one on `context` when https) with the
    // request's host, address, port and handler; its parent becomes `base`.
    // Null when the request already has one, or when the connection cannot
    // start: the request then fails from the loop with the constructor's
    // text and cause (failing() is true) and owns itself from here on.
    HttpConnection* upgrade(Base* base, Event::Loop* loop, FixedHeaders const& headers, DNS::Ip const& local,
                            std::shared_ptr<OpenSSL::SslContext> const& context, double timeout, Via const* via);

    // Waiting: the handler hears onAborted() and the parent destroys the
    // request. Upgraded: the connection is aborted (its handler hears
    // onAborted()). Failing: onAborted() instead of the failure. The object
    // is gone afterwards in every case.
    void abort() override;

    // The request fails from the loop with `message` (and `cause`; without
    // one the message is its own) and owns itself from now on. REQUIRES: not
    // upgraded.
    void fail(Event::Loop* loop, std::string message);
    void fail(Event::Loop* loop, std::string message, std::string cause);

    // The client goes away: an upgraded request counts its connection
    // itself and goes with it. REQUIRES: upgraded.
    void orphan();

    bool failing() const { return _idle != nullptr; }

    Dns::Hostname const& hostname() const { return *_hostname; }
    DNS::Ip const& remote() const { return _remote; }
    unsigned short port() const { return _port; }
    bool https() const { return _https; }
    Browse::Handler* handler() const { return _handler; }
    HttpConnection* connection() const { return _connection; }

    // The orphaned request's connection is gone.
    void remove(HttpConnection* connection) override;

    // The failure report.
    void onIdle() override;

private:
    Dns::Hostname const* _hostname;
    DNS::Ip _remote;
    unsigned short _port;
    bool _https;
    Browse::Handler* _handler;
    Parent* _parent;
    HttpConnection* _connection = nullptr;
    std::unique_ptr<Event::IdleWatcher> _idle;
    std::string _message;
    std::string _cause;
};

} // namespace Quillmere::Browse
