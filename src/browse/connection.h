#pragma once

#include "browse/proxyhandshake.h"
#include "dnslib/ip.h"
#include "event/failure.h"
#include "event/handler.h"
#include "event/watchable.h"
#include "event/watcher.h"
#include "network/tcphandler.h"
#include "network/tcpsocket.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Browse::Connection (the download client's, not the HTTP server's
// Httpd::Connection) is one TCP connection of the download client to one
// origin server, made directly or through a proxy (Via). It writes the
// HTTP/1.1 requests its handler composes, parses each response, reports every
// event to its current Handler (handler.h), and stays open after a complete
// response when the server keeps it alive, so that the next request can use
// it. HttpConnection is the connection as the client counts it; the HTTPS
// connection adds TLS on top.
//
// States of the response reading (Connection::Reading):
//
//   state       meaning                                   entered by
//   header      waiting for a response header; idle       construction, reset
//   chunkSize   waiting for a chunk-size line or trailer  a chunked header
//   chunkData   receiving the data of one chunk           a size line above 0
//   length      receiving a body of known length          a header with a length
//   untilClose  receiving a body that ends at the close   a header with neither
//                                                         a length nor chunks
//   closed      closed or closing: bytes dropped          close(), failures
//
// The body of a response (RFC 7230 section 3.3.3): none after a HEAD
// request and for the statuses 204 and 304; chunked when the last transfer
// coding is "chunked"; until the close for any other transfer coding; by
// content length when there is one; otherwise until the close. Interim 1xx
// headers are skipped (101 fails: no protocol switch was asked for). Chunk
// sizes are hexadecimal digits within 64 bits, optionally followed by
// extensions (";..."), which are ignored; trailer fields after the last
// chunk are checked as header fields and dropped. A response whose header
// says the connection closes is the connection's last: after onCompleted the
// connection closes itself (the handler hears onClosed), and usable() is
// false from its header on. So is a response whose framing leaves doubt
// where a next one would begin (RFC 9112 section 6.3): another version than
// HTTP/1.1 (HTTP/1.0 with keep-alive too), both Transfer-Encoding and
// Content-Length, a 1xx or 204 that states a body; and, from its end on, a
// response after which more bytes had come by then (in the receive buffer,
// waiting in the system, or held by the TLS session). Such bytes belong to
// no request, so they are never read as the next one's answer: a connection
// carries another request only when its last response ended exactly where
// its framing says, the test wake() also makes. (A server that holds such
// bytes back until the next request arrives cannot be told from one that
// answers it.) A connection lost before its body is complete is always
// onLost; only a body that ends with the close completes at a loss.
//
// Bounds on what a peer can make it hold: a response header (and all
// trailer fields together) of at most maxHeaderSize bytes; a chunk-size or
// trailer line of at most maxLineSize bytes. Body bytes are handed to the
// handler as they arrive, straight from the receive buffer and without
// copying, so one large chunk is never held whole. Error texts carry at most
// a short excerpt of the peer's bytes, with everything unprintable escaped:
//   "header parse failure: <parser text> (<excerpt of the header>)"
//   "invalid chunk size: <excerpt>", "invalid trailer field: <excerpt>",
//   "expected chunk delimiter: <excerpt of the unread bytes>".
// They reach the handler through onErrorBecause, with a cause that is the
// same text with every byte of the excerpt outside printable ASCII shown as
// "?" (for a log line).
//
// The request: request() writes the request line and the client's fixed
// header lines, header() adds lines, emptyline() adds "Host" (the host
// name's ASCII form, an IPv6 address in brackets, and ":port" unless the
// port is the scheme's default) and "User-Agent: Quillmere Http Client"
// unless such headers were written, then the empty line, and sends it all
// with one write. Text is collected in a 2048-byte buffer; larger pieces go
// to the socket directly.
//
// Time-out: the timeout given at construction (expire() sets another)
// measures the server, not the client, and runs anew at each of the
// server's turns: from the start over the connect; from the connect (as
// soon as the loop hears of it) over the proxy and TLS handshakes; and from
// each request() over sending it and receiving its response. While the
// connection is ready and waits for its handler's request (between
// onAvailable and request(), say a kept connection handed to a request
// that writes on the loop's next turn) the time does not count: a time-out
// that passes then is let go, and the request starts it anew. The connect
// runs with the same time-out, so the connection's own time-out passes
// first when a server never answers the connect: onExpired, whose cause
// timedOut() tells ("connect time-out after <seconds> s"); a connect that
// the system had ended by then (a busy loop fired the timer first, beside
// it) is heard first, and the time runs from it. When the time-out passes
// while bytes that the system had received from the server by then wait
// unread (a busy loop fired the timer late, beside them), they are read
// first, on the same turn, and the connection looks again on the next; it
// expires once they have all been read and the response still goes on, or
// at once when the system cannot say what it received. Bytes that come
// later never extend the time. Every time-out counts from the moment it is
// set, not from the loop's last turn.
//
// Failures of the connect, with their texts and causes (handler.h):
//   the connect cannot start   the constructor throws DownloadError
//                              "failed to connect", cause "Connect
//                              failure: <the system's reason>"
//   the server refuses it      onFailedBecause("Connect failure",
//                              "connection refused")
//   any other failed connect   onFailedBecause("Connect failure", "Connect
//                              failure: <the system's reason>")
//   the socket's time-out      onFailedBecause("Connect timeout", "connect
//                              time-out after <seconds> s")
// A failed proxy handshake or TLS start reports its text as its cause.
//
// Ownership and lifetime: a connection owns itself. It is created by the
// client (which catches the constructor's exception) and destroys itself
// after it has reported its end to its handler (onFailed, onExpired,
// onError's close, onLost, onClosed), or when aborted. The host name, the
// fixed headers, the via and the loop are not owned and must outlive it;
// the handler must outlive its use (see handler.h). Monitors may be taken on
// it (Event::Watchable).
//
// Thread safety: the loop's thread only. Not copyable.

namespace Quillmere::Dns {
class Hostname;
}

namespace Quillmere::Event {
class Loop;
}

namespace Quillmere::Network {
class Buffer;
class ProxyHeader;
} // namespace Quillmere::Network

namespace Quillmere::Browse {

class FixedHeaders;
class Handler;
class Header;
class Via;

class Connection : public Network::TcpHandler,
                   public Event::TimerHandler,
                   public ProxyHandshake::Handler,
                   public Event::Watchable {
public:
    // The request text collected before it is written.
    static constexpr size_t bufferSize = 2048;

    // The largest response header, and the largest sum of trailer fields.
    static constexpr size_t maxHeaderSize = 65536;

    // The longest chunk-size or trailer line, CR LF included.
    static constexpr size_t maxLineSize = 4096;

    // The User-Agent sent when no other was written.
    static constexpr char const* defaultUseragent = "Quillmere Http Client";

    // The reading states (see above).
    enum class Reading { header, chunkSize, chunkData, length, untilClose, closed };

    // Starts connecting from `local` to `remote` and `port` (or, with a
    // via, to the via's address and port, where the proxy handshake of the
    // via's type then asks for `remote` and `port`) with `timeout` seconds
    // for the whole connection. A wildcard local address (0.0.0.0 or ::)
    // fits either IP version. Throws DownloadError "failed to connect"
    // (cause: "Connect failure: <the system's reason>") when the connect
    // cannot start.
    Connection(Event::Loop* loop, Dns::Hostname const& hostname, FixedHeaders const& headers, DNS::Ip const& local,
               DNS::Ip const& remote, unsigned short port, double timeout, Via const* via, Browse::Handler* handler);

    Connection(Connection const&) = delete;
    Connection& operator=(Connection const&) = delete;

    // Releases the handshake, the timer and the socket; reports nothing.
    ~Connection() override;

    // Request writing, as a rule from onAvailable. Each returns the bytes it
    // added or wrote. request: the request line ("HEAD" marks a response
    // without body; an empty target asks for "/", a target without a
    // leading slash gets one) and the fixed headers.
    size_t request(char const* method, char const* target, size_t length);
    // A whole header line (without CR LF), or a name and a value.
    size_t header(char const* line, size_t length);
    size_t header(char const* name, size_t namesize, char const* value, size_t valuesize);
    // Host and User-Agent when needed, the empty line; sends the request.
    size_t emptyline();
    // One chunk of a chunked request body; length 0 ends the body.
    size_t chunk(char const* data, size_t length);
    // Request body bytes, or a PROXY protocol header, written directly.
    size_t send(char const* data, size_t length);
    size_t send(Network::ProxyHeader const& header);

    // Starts closing; the handler hears onClosed when it has finished.
    // Always true.
    bool close();

    // The time-out becomes `seconds` and runs from now, or, while the
    // connection waits for a request, from the request; 0 removes it.
    void expire(double seconds);

    // The length of the current time-out in seconds (the constructor's, or
    // the last expire()'s; 0 for none), and the cause a handler reports
    // when it passes: "connect time-out after <seconds> s" while the TCP
    // connect is under way, "time-out after <seconds> s" afterwards.
    double timeout() const { return _timeout; }
    std::string timedOut() const;

    // The cause of a failed connect from the system's error (errno, 0 when
    // unknown): "connection refused" for ECONNREFUSED, otherwise "Connect
    // failure: <the system's text>", or "Connect failure" alone.
    static std::string connectFailure(int error);

    // Whether the connection can carry a request (now or after the response
    // in progress): any state but untilClose and closed, on a connection
    // the server keeps alive whose responses have all ended exactly (see
    // above).
    bool usable() const;

    // Makes `handler` the receiver of events when usable(); returns usable().
    bool replace(Browse::Handler* handler);

    // Resting, for a kept-alive connection that waits for its next request
    // (Idle): the time-out is off and the socket is not watched, so the
    // connection reports nothing and keeps no loop running. wake() ends the
    // rest when nothing happened meanwhile: the server has sent nothing, not
    // even the end of the connection, and no partial response is held. A
    // false result leaves the connection resting; it is of no further use.
    void rest();
    bool wake();

    // Whether the connection was made through the route that `via` gives
    // now (null: direct): a proxy of the same type at the same address and
    // port, or no proxy either time.
    bool routed(Via const* via) const;

    // The responses completed on this connection, and whether any byte came
    // since the last response ended or the last request began: a connection
    // that served before and then ends without a byte of the next answer
    // was closed by its server while it waited, not because of the request.
    uint64_t responses() const { return _responses; }
    bool answered() const { return _answered; }

    // The current receiver of events (null when dropped).
    Browse::Handler* handler() const { return _handler; }

    // Forgets the current receiver, whatever the state: nothing more is
    // reported (a parked or closing connection whose owner goes).
    void drop() { _handler = nullptr; }

    // The port of the server the requests are for (with a proxy, the
    // target's port, not the proxy's).
    unsigned short port() const { return _port; }

    // The reading state (see above).
    Reading state() const { return _state; }

    // The socket (its peer is the server, or the proxy).
    Network::TcpSocket const& socket() const { return _socket; }

    // Whether this is a TLS connection, and whether its server was verified
    // (strictly: for its host name too). False for a plain connection.
    virtual bool https() const { return false; }
    virtual bool secure(bool strict) const
    {
        (void)strict;
        return false;
    }

    // Socket events.
    void onFailure(Network::TcpSocket* socket) override;
    void onTimeout(Network::TcpSocket* socket) override;
    void onConnected(Network::TcpSocket* socket) override;
    void onClosed(Network::TcpSocket* socket) override;
    void onLost(Network::TcpSocket* socket) override;
    void onData(Network::TcpSocket* socket, Network::Buffer* buffer) override;

    // Proxy handshake events.
    void onCompleted(ProxyHandshake const* handshake) override;
    void onFailed(ProxyHandshake const* handshake, char const* message) override;

    // The timer: the time-out, or the end of a close.
    using Event::TimerHandler::onExpired;
    void onExpired() override;

protected:
    // What a step of the reading did: wait for more bytes, go on, or stop
    // because this object is gone.
    enum Step { wait, progress, gone };

    // Runs the work of an event under the loop's failure policy: what it
    // throws is reported and fails the connection (onError, then close).
    template <typename Body>
    void guarded(Body&& body)
    {
        Event::Monitor alive(this);
        Event::guard("HTTP connection", body, [&](char const* text) {
            if (alive.valid()) error(text);
        });
    }

    // Tells the handler (when there is one) through `call`, then destroys
    // the connection (unless the call already did): the end of a
    // connection after one report.
    template <typename Call>
    void end(Call&& call)
    {
        Event::Monitor alive(this);
        Event::guard("HTTP connection", [&] {
            if (_handler != nullptr) call(_handler);
        });
        // A connection owns itself: this is where it goes.
        if (alive.valid()) delete this;
    }

    // Fails the current response: onErrorBecause with `message` and
    // `cause` (without one the message is its own), the handler is dropped,
    // the connection closes.
    void error(std::string const& message);
    void error(std::string const& message, std::string const& cause);

    // Fails the connection before it was ready: onFailedBecause with
    // `message` as text and cause, the handler is dropped, the connection
    // closes.
    void failed(std::string const& message);

    // The TCP connect is done: the time-out runs anew.
    void connectMade();

    // The connection is ready for its first request: the handler hears
    // onAvailable and the time-out waits for the request.
    void makeAvailable();

    // The time-out has passed (and what the server had sent by then was
    // read): tells the handler onExpired and ends the connection. A
    // connection whose server is in a step of its own (the TLS handshake)
    // reports it as that step's failure instead.
    virtual void expired();

    Event::Loop* _loop;
    Network::TcpSocket _socket;
    Event::TimerWatcher _timer;
    std::unique_ptr<ProxyHandshake> _handshake;
    double _expire = 0.0;
    double _timeout;
    Browse::Handler* _handler;

private:
    // Sets the time-out running `seconds` from now (0: none), keeping its
    // length.
    void schedule(double seconds);

    // Output buffering.
    size_t buffer(char const* data, size_t length);
    void flush();

    // A response is complete; `buffer` holds what came after it.
    Step reset(Network::Buffer const* buffer);

    // Whether nothing from the server waits unread: not in the system, not
    // in a TLS session.
    bool quiet() const;

    // At a time-out that has passed: whether bytes that had reached the
    // system before it wait unread (and the last look saw some of them
    // read), so that they are read before the time-out counts.
    bool behind();

    // The steps of the reading states.
    Step onHeader(Network::Buffer* buffer);
    Step onSize(Network::Buffer* buffer);
    Step onChunk(Network::Buffer* buffer);
    Step onData(Network::Buffer* buffer);
    Step onUnexpected(Network::Buffer* buffer);

    // Hands the bytes at the front of the buffer, up to `limit` of them
    // and within its first storage chunk, to onReceived; consumes them.
    Step deliver(Network::Buffer* buffer, uint64_t limit);

    // The line at the front of the buffer: its length without CR LF, or
    // npos while it is incomplete; a line longer than maxLineSize fails
    // with `what`.
    size_t line(Network::Buffer* buffer, char const* what);

    // The value of the automatic Host header.
    std::string hostHeader() const;

    char _buffer[bufferSize];
    size_t _buffered = 0;
    Reading _state = Reading::header;
    bool _head = false;
    uint64_t _size = 0;
    Dns::Hostname const* _hostname;
    FixedHeaders const* _headers;
    unsigned short _port;
    double _connectTimeout;   // the socket's, for the whole connect
    bool _host = false;
    bool _useragent = false;
    bool _last = false;       // the server closes after the current response
    bool _answered = false;   // a byte came since the last response or request
    uint64_t _responses = 0;  // responses completed
    bool _proxied = false;    // made through a proxy: its type, address, port
    int _proxyType = 0;
    DNS::Ip _proxyAddress;
    unsigned short _proxyPort = 0;
    bool _trailer = false;    // the last chunk came: trailer fields follow
    size_t _trailerSize = 0;  // bytes of trailer fields read
    size_t _searched = 0;     // bytes already searched for a header's or line's end
    bool _ready = false;      // ready for a request, none written since
    bool _late = false;       // the time-out has passed and is being looked at
    uint64_t _owed = 0;       // bytes the system had received when it passed
    uint64_t _taken = 0;      // of them, read at the last look
};

} // namespace Quillmere::Browse
