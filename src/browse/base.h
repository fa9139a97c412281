#pragma once

#include "browse/delayed.h"
#include "browse/fixedheaders.h"
#include "browse/httpconnection.h"
#include "browse/via.h"
#include "dnslib/ip.h"
#include "openssl/sslcontext.h"

#include <cstddef>
#include <list>
#include <memory>
#include <vector>

// Browse::Base is the lower layer of the download client: what every
// connection shares (the loop, the local address, the connect time-out, the
// TLS client context, the fixed request headers, the proxy) and one global
// limit on the number of open connections. Connect requests beyond the limit
// wait in arrival order (Delayed) and become connections as places free up.
//
// The TLS context is a client context that verifies every server: the chain
// against the system's trust store (and what set_CAfile or set_CAdir add to
// it) and the host name or address, with the library's default security
// level.
//
// Counting: a connection made by the client (open(), or an upgraded
// request) counts until it is destroyed; its destructor tells remove(),
// which starts the oldest waiting request at once (but for those whose
// handler defers them, Handler::deferred, which go only where none other
// waits). A waiting request that
// cannot be started fails from the loop (Delayed), and so does one whose
// handler no longer wants it (Handler::wanted) when its turn comes, with
// "operation cancelled", without a connection.
//
// Destroying the client: waiting requests fail from the loop with
// "operation cancelled"; open connections are detached (they go on and
// finish without being counted) but not closed; the proxy and the headers
// go (the TLS context stays with the HTTPS connections that share it). A
// connection still reads the headers when it writes a request: the owner
// closes its connections before the client goes.
//
// Ownership: owns the waiting and upgraded requests, the proxy and the
// context; connections own themselves. The loop must outlive the client.
// Thread safety: the loop's thread only. Not copyable.

namespace Quillmere::Event {
class Loop;
}

namespace Quillmere::Browse {

class Handler;
class Operation;

class Base : public Delayed::Parent, public HttpConnection::Parent {
public:
    // Connect time-out of new connections and the global limit.
    static constexpr double defaultTimeout = 10.0;
    static constexpr size_t defaultLimit = 10;

    // A client on `loop` whose connections bind to `local` (a wildcard
    // address fits either IP version). Throws the TLS context's errors.
    Base(Event::Loop* loop, DNS::Ip const& local);

    Base(Base const&) = delete;
    Base& operator=(Base const&) = delete;

    virtual ~Base();

    // A waiting request was aborted: it is destroyed.
    void onAborted(Delayed* delayed) override;

    // A counted connection goes (from its destructor): it no longer counts,
    // its request (if any) goes with it, and waiting requests proceed. An
    // unknown connection changes nothing.
    void remove(HttpConnection* connection) override;

    // Starts waiting requests, oldest first, while places are free.
    void proceed();

    Event::Loop* loop() const { return _loop; }
    DNS::Ip const& local() const { return _local; }

    // Connect time-out of connections made from now on, seconds.
    double timeout() const { return _timeout; }
    void timeout(double seconds) { _timeout = seconds; }

    // The global limit on counted connections.
    size_t limit() const { return _limit; }

    // The TLS client context (for trusted certificates, cipher settings).
    OpenSSL::SslContext& context() { return *_context; }
    OpenSSL::SslContext const& context() const { return *_context; }

    // The header lines sent with every request.
    FixedHeaders& headers() { return _headers; }
    FixedHeaders const& headers() const { return _headers; }

    // The proxy of new connections, null for none.
    Via const* via() const { return _via.get(); }

    // Counted connections and waiting requests.
    size_t connections() const { return _connections.size(); }
    size_t waiting() const { return _waiting.size(); }

protected:
    // Aborts every counted connection at once (their handlers hear
    // onAborted): for an owner that goes and leaves nothing running.
    void abortConnections();

    // Frees a place under the limit by closing a connection that serves
    // nobody (a derived client's parked connection); false when there is
    // none. A new connection asks for one before it waits for a place.
    virtual bool vacate() { return false; }

    // Installs the proxy of new connections (null: direct); the previous
    // one goes. Open connections keep the route they have.
    void via(std::unique_ptr<Via> via) { _via = std::move(via); }

    // A connection to `ip` and `port` for `hostname` (which must outlive
    // it), HTTPS when asked, counted against the limit; or a waiting request
    // when the limit is reached. Throws the connection's std::runtime_error
    // ("failed to connect") when it cannot start.
    Operation* open(Dns::Hostname const& hostname, DNS::Ip const& ip, unsigned short port, bool https,
                    Handler* handler);

private:
    // A counted connection.
    HttpConnection* create(Dns::Hostname const& hostname, DNS::Ip const& ip, unsigned short port, bool https,
                           Handler* handler);

    Event::Loop* _loop;
    DNS::Ip _local;
    double _timeout = defaultTimeout;
    std::vector<HttpConnection*> _connections;
    std::list<std::unique_ptr<Delayed>> _waiting;
    std::list<std::unique_ptr<Delayed>> _started;
    size_t _limit = defaultLimit;
    // Shared with the HTTPS connections, which may outlive the client.
    std::shared_ptr<OpenSSL::SslContext> _context;
    FixedHeaders _headers;
    std::unique_ptr<Via> _via;
};

} // namespace Quillmere::Browse
