#pragma once

#include "network/tcphandler.h"
#include "network/tcpwatcher.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/uio.h>

// TcpSocket is a non-blocking TCP socket on one event loop. It connects (with
// a time-out), listens, accepts, sends with queueing and hands received bytes
// to its TcpHandler, without ever blocking the loop.
//
// The work of each phase is done by the socket's current TcpWatcher, which it
// owns and replaces when the phase changes:
//
//   state        watcher              entered by
//   idle         none                 construction, disconnect, every report
//                                     that ends a connection
//   connecting   TcpConnectWatcher    connect
//   connected    TcpActiveWatcher     a completed connect, or accepting
//   listening    TcpListenWatcher     listen
//
// A connected socket switches to TLS with startTls (TcpSslWatcher takes the
// place of the plain watcher); the handler then hears onSecured once the
// handshake is done and otherwise the same reports as before.
//
// Every outcome is reported to the handler from the loop, never from inside
// the call that started it. When a connection ends (onFailure, onTimeout,
// onLost, onClosed) the socket is already idle and may be used again.
//
// Ownership: the socket owns its descriptor and its watcher; it does not own
// the loop or the handler, which must outlive it.
//
// Thread safety: a socket is used on the thread of its loop only. Between
// detach() and resume()/attach() exactly one other thread may use it with
// blocking calls (blocking(true), write, blocking(false)); the loop does not
// touch it meanwhile.
//
// Movable (the handler hears onMoved), not copyable.

struct ssl_st;

namespace DNS {
class Ip;
}

namespace Quillmere::Dns {
class TlsaRecords;
}

namespace Quillmere::OpenSSL {
class SslContext;
}

namespace Quillmere::Event {
class Loop;
}

namespace Quillmere::Network {

class Buffer;
class TcpActiveWatcher;
class TcpConnectWatcher;
class TcpListenWatcher;
class TcpSslWatcher;

class TcpSocket {
public:
    enum State { Idle = 0, Connecting = 1, Connected = 2, Listening = 3 };

    // Connects after EADDRINUSE or EADDRNOTAVAIL are retried with a fresh
    // descriptor at most this many times before connect gives up.
    static constexpr int maxAddressRetries = 8;

    // An idle socket. Without a loop it can only accept (or be attached
    // later).
    explicit TcpSocket(TcpHandler* handler);
    TcpSocket(Event::Loop* loop, TcpHandler* handler);

    // Accepts one connection from `listening` (non-blocking, close-on-exec);
    // the socket is connected and watched on `loop` when there is one (else
    // after attach). Throws std::runtime_error with strerror(errno) when
    // accepting fails.
    TcpSocket(Event::Loop* loop, TcpSocket* listening, TcpHandler* handler);
    TcpSocket(TcpSocket* listening, TcpHandler* handler);

    // Takes over descriptor, state, handler, loop and watcher; `other` is
    // idle afterwards and the handler is told onMoved(&other, this).
    TcpSocket(TcpSocket&& other);

    // The same without onMoved. A socket that is not idle is disconnected
    // first, so nothing it held is leaked.
    TcpSocket& operator=(TcpSocket&& other);

    TcpSocket(TcpSocket const&) = delete;
    TcpSocket& operator=(TcpSocket const&) = delete;

    // Disconnects without reporting.
    virtual ~TcpSocket();

    int fd() const { return _fd; }
    int state() const { return _state; }
    Event::Loop* loop() const { return _loop; }
    TcpHandler* handler() const { return _handler; }

    // Replaces the handler that gets the reports (not owned).
    void setHandler(TcpHandler* handler) { _handler = handler; }

    // Connects to address and port within `timeout` seconds, from the
    // source address and port the system picks (the socket is not bound):
    // later onConnected, onFailure or onTimeout. False when the socket is not idle
    // or has no loop, or the connect could not start (errno and
    // connectError() tell; after maxAddressRetries new attempts it is
    // EADDRINUSE or EADDRNOTAVAIL).
    bool connect(DNS::Ip const& address, uint16_t port, double timeout);

    // The same from a local address and port (0: any port). The addresses
    // must have the same IP version. Only an address or a port that is
    // really asked for is bound: the any address (0.0.0.0, ::) with port 0
    // connects unbound, and an address without a port is bound with the
    // port left to the connect (IP_BIND_ADDRESS_NO_PORT), so that the same
    // local port can serve many servers. A local address that cannot be
    // bound fails the call (errno and connectError() tell why).
    bool connect(DNS::Ip const& local, uint16_t localport, DNS::Ip const& remote, uint16_t port, double timeout);
    bool connect(DNS::Ip const& local, DNS::Ip const& remote, uint16_t port, double timeout);

    // Listens on address and port (0: ephemeral) with the system's usual
    // backlog (SOMAXCONN), so that a burst of connections waits to be
    // accepted instead of having its handshakes dropped; an
    // address without version tries IPv4, then IPv6. Address reuse is on,
    // port reuse as asked. Later onConnect for each pending connection. False
    // on any failure (the socket is then idle), or without a loop.
    bool listen(DNS::Ip const& address, uint16_t port, bool reuseport);
    // The same on "0.0.0.0".
    bool listen(uint16_t port, bool reuseport);
    // An ephemeral port on every local IPv4 address.
    bool listen();

    // Accepts one connection of `listening` into this idle socket. False when
    // this socket is not idle or accepting fails.
    bool accept(TcpSocket const& listening);

    // Sends bytes: written at once when nothing is queued; with `buffer` set
    // what the kernel did not take is queued, so the whole size counts.
    // While connecting everything is queued; a closing or idle socket takes
    // nothing. Returns the bytes written now plus the bytes queued.
    size_t write(char const* data, size_t size, bool buffer);
    size_t write(iovec const* vector, int count, bool buffer);

    // Queues bytes without trying to send them first (connected only).
    size_t buffer(char const* data, size_t size);

    // Starts closing: a listening socket is closed at once (true, nothing is
    // reported); a connecting or connected one stops taking writes, sends
    // what is queued, shuts down and reports onClosed (or onLost) later, and
    // true tells that such a report will come. An idle socket: false.
    bool close();

    // Closes the descriptor at once and drops the watcher and its queues;
    // nothing is reported. Always true.
    bool disconnect();

    // Stops watching the socket on its loop (descriptor, state and queues
    // stay). False without a watcher.
    bool detach();

    // Takes `loop` as the socket's loop and watches the socket there.
    bool attach(Event::Loop* loop);

    // Watches the socket on its own loop again after detach.
    bool resume();

    // Switches the descriptor to blocking mode (on: the queue is then written
    // out with blocking writes) or back. Throws std::runtime_error with
    // strerror(errno) when the flags cannot be read.
    void blocking(bool on);

    // Asks for one onWritable report when the socket can take more data.
    bool wait();

    // Offers already received, unconsumed bytes to onData again.
    void report();

    // TCP_NODELAY; nodelay() is false without a descriptor or on error.
    bool nodelay() const;
    void setNodelay(bool on);

    // The pending socket error (SO_ERROR), or errno when it cannot be read.
    int error() const;

    // True when connected; while connecting, true once the connection is in
    // fact up (no pending error, a peer address).
    bool connected() const;

    // Whether a connected socket has nothing from its peer waiting to be
    // read: no bytes, no end of stream, no error (a peek that does not
    // wait). False for a socket that is not connected. Bytes the watcher
    // already read (and TLS records a TLS session holds) are not seen.
    bool silent() const;

    // TLS. Every form of startTls first runs startTlsChecks; then it builds
    // the TLS watcher and installs it in place of the plain one. False (and
    // the socket unchanged) when a check fails or the TLS library refuses
    // the connection object. Bytes that the plain watcher had received and
    // the handler had not consumed are dropped, so TLS must start before the
    // peer's first TLS bytes can have been read (a server starts it from
    // onConnect's accept, a client after its own last plain exchange).
    // `timeout` (seconds, 0 or less for none) bounds each wait for the
    // peer's bytes; passing it reports onLost. The context must outlive the
    // TLS session.

    // Whether TLS can start with `context`: connected, nothing queued, not
    // closing, and the context holds a TLS context.
    bool startTlsChecks(OpenSSL::SslContext const& context) const;

    // Client or server end, by the context. A client sends `hostname`
    // (ASCII form; null for none) as server name and, with a verifying
    // context, the handshake also checks the certificate against it.
    bool startTls(OpenSSL::SslContext const& context, double timeout, char const* hostname);

    // A client end that checks the peer against TLSA records (DANE), with
    // the host name to accept and the TLSA base domain; the context is made
    // with OpenSSL::SslContext::daneClient.
    bool startTls(OpenSSL::SslContext const& context, double timeout, Dns::TlsaRecords const& records,
                  char const* hostname, char const* basedomain);

    // A client end on the process-wide client context (sslContext()).
    bool startTls(double timeout, char const* hostname);

    // startTlsChecks with the process-wide client context; false when that
    // cannot be made.
    bool tlsStartable() const;

    // The TLS object of a TLS session, null when the socket is not in one.
    ssl_st* ssl() const;

    // Why the last TLS session of this socket ended in a loss (the
    // library's reason, a failed certificate check with its reason, a
    // time-out); empty when it did not. Kept until TLS starts again.
    std::string const& tlsError() const { return _tlsError; }

    // Whether that loss was a wait for the peer that passed its time-out
    // (tlsError() then says which wait). Kept as tlsError() is.
    bool tlsTimedOut() const { return _tlsTimedOut; }

    // Why the last connect failed: the system's error (an errno value such
    // as ECONNREFUSED, or ENETUNREACH for a connect refused at once) of a
    // connect that could not start or was reported as onFailure; 0 when it
    // is not known or no connect failed. Kept until the next connect
    // starts or fails at once.
    int connectError() const { return _connectError; }

private:
    friend class TcpActiveWatcher;
    friend class TcpConnectWatcher;
    friend class TcpListenWatcher;
    friend class TcpSslWatcher;

    // Reports from the watchers: each is the last thing the watcher does for
    // an event, since most of them destroy it.
    void reportSuccess(TcpConnectWatcher* watcher);
    // `error`: the socket error that failed the connect, 0 when unknown.
    void reportFailure(TcpConnectWatcher* watcher, int error);
    void reportTimeout(TcpConnectWatcher* watcher);
    void reportConnect(TcpListenWatcher* watcher);
    void reportLost(TcpActiveWatcher* watcher);
    void reportClosed(TcpWatcher* watcher);
    void reportSecured(TcpSslWatcher* watcher);
    void reportData(TcpActiveWatcher* watcher, Buffer* buffer);
    void reportWritable(TcpActiveWatcher* watcher);

    // Makes a non-blocking descriptor of IP version 4 or 6.
    bool createSocket(int version);
    bool reusable(bool reuseaddr, bool reuseport);
    bool bind(DNS::Ip const& address, uint16_t port);
    // Starts the connect and installs the connect watcher.
    bool createConnection(DNS::Ip const& address, uint16_t port, double timeout);
    // A connect that could not start: keeps errno as its reason; false.
    bool unstarted();
    // The accepted descriptor becomes this socket's connection.
    void accepted(int fd);

    // Installs a built TLS watcher: the plain one goes.
    bool install(std::unique_ptr<TcpSslWatcher> watcher);

    int _fd = -1;
    int _state = Idle;
    TcpHandler* _handler = nullptr;
    Event::Loop* _loop = nullptr;
    std::unique_ptr<TcpWatcher> _watcher;
    std::string _tlsError;
    bool _tlsTimedOut = false;
    int _connectError = 0;
};

} // namespace Quillmere::Network
