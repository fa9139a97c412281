#pragma once

#include "event/handler.h"
#include "event/watcher.h"
#include "httpd/premature.h"
#include "network/proxyheaderreader.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/uio.h>

// Httpd::Connection (the HTTP server's, not the download client's
// Browse::Connection) is one accepted HTTP/1.x connection of a Server: a
// small state machine over the received bytes (see Premature for the states)
// that reads request heads and bodies, hands them to its Handler, and offers
// the handler the calls to write the response.
//
// Requests: a head (at most maxHeadSize bytes up to its empty line) goes to
// onUpgrade, onFetch, onHead, or, for a request with a body, to onHeader,
// whose Collector gets the body (by "content-length" or in chunks) and, when
// it is complete, returns the receiver. A malformed head or a handler's
// exception is told to the handler's onError and answered 400 "bad request";
// a body without collector 404; a connection idle for 5 s between or inside
// requests 408 "connection timeout".
//
// Responses: status line (result), header lines (headers, header, cookie),
// body (buffer, write, chunk), then finalize, which keeps the connection
// for the next request (keep-alive) or closes it. response and close write
// whole responses. Writes are queued by the socket when it cannot take them
// at once, and an orderly close sends the queue first.
//
// Hand-overs: a websocket request may be handed to a WebSocket (accept),
// which takes the socket; and a response may be written on a thread of its
// own (thread, filethread), which owns the socket until its work is done.
//
// Lifetime: made with new by the server when it accepts, a connection
// deletes itself when it ends: the peer closed (onClosed), the connection
// broke (onLost; with a response pending it stays, in state Lost, until
// that response's finalize or close), an unfinished TLS handshake timed
// out, a PROXY header failed, or it was handed to a websocket (accept).
// Every end lowers the server's count once (after a hand-over the
// websocket does). A handler that answers later keeps a Monitor on the
// connection (it is Watchable) and checks it before writing: the server
// deletes its connections when it is destroyed (waiting for a thread that
// works on one, after shutting its socket down so that the thread's writes
// fail at once).
//
// Thread safety: the loop thread of the server only; while a thread works
// on the connection (thread), that thread alone, and only through the
// output calls (result to finalize and close), the loop thread leaving it
// alone meanwhile.

namespace Quillmere::OpenSSL {
class SslContext;
}

namespace Quillmere::Httpd {

class Collector;
class Detached;
class Endpoint;
class Features;
class Handler;
class Header;
class Server;

class Connection : public Premature, private Event::TimerHandler, private Network::ProxyHeaderReader::Handler {
public:
    // The longest request head taken, empty line included; a longer one is
    // answered 400.
    static constexpr size_t maxHeadSize = 65536;

    // The longest chunk-size line taken (digits and extensions).
    static constexpr size_t maxChunkLine = 1024;

    // The size of the output buffer.
    static constexpr size_t outputSize = 2048;

    // Seconds without activity before a connection is timed out.
    static constexpr double idleTime = 5.0;

    // Accepts the pending connection of `listening` for `handler`, tells the
    // handler onConnected, starts reading a PROXY header when the peer is in
    // one of the server's ranges, and starts TLS with `context` when one is
    // given. Throws std::runtime_error when accepting fails or the handler
    // throws it (told to onError first); nothing is left behind then.
    Connection(Server* server, Network::TcpSocket* listening, Httpd::Handler* handler, OpenSSL::SslContext* context);
    ~Connection() override;

    Server* server() const { return _server; }
    Httpd::Handler* handler() const { return _handler; }

    // Writes out what is pending, then starts a response with the status
    // line for the request's version and the server's fixed header lines.
    void result(Features const& features, int status);
    void result(uint8_t major, uint8_t minor, int status);

    // "date" (the loop's time), and with keep-alive "connection" and
    // "keep-alive" with the time-out.
    void headers(Features const& features);

    // A complete header line without its CR LF; or name and value.
    void header(char const* line, size_t size);
    void header(char const* name, size_t nameSize, char const* value, size_t valueSize);

    // A "set-cookie" line: name and value URL-encoded, the attributes (may be
    // null) unchanged behind "; ".
    void cookie(char const* name, size_t nameSize, char const* value, size_t valueSize, char const* attributes,
                size_t attributesSize);

    // Appends to the output buffer, writing the pending bytes first when
    // they would not fit; a piece larger than the buffer goes straight out.
    void buffer(char const* data, size_t size);

    // Writes the pending bytes.
    void flush();

    // Writes the pending bytes, then `size` bytes. Returns how many of
    // these `size` bytes the socket took (sent or queued): fewer when the
    // connection broke.
    size_t write(char const* data, size_t size);

    // Writes the pending bytes, then one chunk of a chunked body; size 0
    // writes the last chunk.
    void chunk(char const* data, size_t size);

    // A whole response without body, then finalize.
    void response(Features const& features, int status);

    // A whole response with a body of `type`, then finalize.
    void response(Features const& features, int status, char const* type, char const* data, size_t size);

    // A whole response with `message` as body and "connection: close", then
    // close(). With the request's version, or the given one.
    void close(Features const& features, int status, char const* message);
    void close(uint8_t major, uint8_t minor, int status, char const* message);

    // Forgets the receiver and closes (Premature::close); may delete the
    // connection (state Lost): the call must then be the last use. From a
    // thread's work: the close happens when the thread is done.
    bool close();

    // Ends a response: with keep-alive the connection waits for the next
    // request, otherwise it closes; bytes that arrived meanwhile are
    // answered 400; a lost connection is deleted (the call must then be the
    // last use). From a thread's work: this happens when the thread is done.
    void finalize(Features const& features);

    // Hands the connection to a websocket for `endpoint` when `header` asks
    // for one and the connection is handling a request (state Pending):
    // the WebSocket takes the socket, answers the handshake and reports to
    // the endpoint; true. Otherwise false (the peer's connection is closed;
    // a failing handshake is told to the handler's onError). The connection
    // is deleted in both cases: the call must be the last use.
    bool accept(Header const& header, Endpoint* endpoint);

    // Runs `work` on a thread of its own (named "httpd") that owns the
    // socket, in blocking mode, meanwhile: the work writes the response
    // with the output calls and ends it with finalize or close. The loop
    // neither reads nor times the connection out until the thread is done;
    // then the socket returns to the loop, and what finalize or close asked
    // for is carried out there (with keep-alive the next request is read).
    // An exception from the work is reported (event/failure.h) and closes
    // the connection; work that ends without an answer leaves the response
    // pending. False when a thread works on the connection already, it is
    // not handling a request, or no thread can be started.
    bool thread(std::function<void()> const& work);

    // thread() with work that sends the file `path` inside the folder
    // `root` (see File): 404 with the error text when it cannot be found or
    // is no regular file, 403 when the path leads out of the folder, 500
    // when it cannot be read.
    bool filethread(Features const& features, std::string const& root, std::string const& path);

private:
    // Socket events.
    void onClosed(Network::TcpSocket* socket) override;
    void onLost(Network::TcpSocket* socket) override;
    void onSecured(Network::TcpSocket* socket) override;
    void onData(Network::TcpSocket* socket, Network::Buffer* buffer) override;

    // The idle timer.
    void onExpired() override;

    // The PROXY header.
    void onReceived(Network::ProxyHeaderReader* reader, Network::TcpSocket* socket,
                    Network::ProxyHeader const& header) override;
    void onFailed(Network::ProxyHeaderReader* reader, Network::TcpSocket* socket, char const* message) override;

    // Readers of the states: each returns the bytes it used.
    size_t read(Network::Buffer* buffer);
    size_t readHead(Network::Buffer* buffer);
    size_t readChunkSize(Network::Buffer* buffer);
    size_t readChunkData(Network::Buffer* buffer);
    size_t readBody(Network::Buffer* buffer);
    size_t readUnexpected(Network::Buffer* buffer);

    // Hands the request of `header` to the handler.
    void dispatch(Header const& header);

    // Gives the first `size` buffered bytes to `collector`, piece by piece
    // as the buffer holds them, while the collector stays active.
    void deliver(Network::Buffer* buffer, size_t size, Collector* collector);

    // The body is complete: the collector's onCompleted gives the receiver.
    void complete();

    // Takes `receiver` as the receiver while a response is pending;
    // otherwise it has nothing to receive and is aborted.
    void receive(Collector* receiver);

    // Tells an active collector onAborted (it deletes itself).
    void abort();

    // A malformed request or a failing handler: told to the handler, the
    // collector aborted, answered 400 while no response began, and closed.
    void fail(char const* message);

    // Starts TLS when there is a context and the connection is open.
    void startTls();

    // The connection ended before it was counted as one, or its end was
    // decided here: lowers the count and deletes it.
    void drop();

    // Lowers the server's count (once per connection).
    void decrement();

    // Writes `count` pieces (at most four): queued behind what the socket
    // holds, or, on a thread, sent whole with blocking writes unless the
    // connection breaks. Returns the bytes taken.
    size_t send(iovec const* pieces, int count);

    // The loop's time (the clock's while a thread works on the
    // connection: the loop is not its to read then).
    double now() const;

    // The thread is done (on the loop thread): the socket returns to the
    // loop, and what the work asked for happens.
    void rejoin();

    // Waits for a thread that works on the connection, after shutting the
    // socket down so that its writes fail at once.
    void join();

    // finalize and close as carried out on the loop thread.
    void finish(bool keepalive);

    friend class Server;

    // Called by the server as it goes: the connection must not reach it
    // again.
    void orphan() { _server = nullptr; }

    Server* _server;
    Httpd::Handler* _handler;
    OpenSSL::SslContext* _context;
    Collector* _collector = nullptr;    // gathers the body being read
    Collector* _receiver = nullptr;     // while the response is pending
    size_t _remaining = 0;              // of the body or the chunk
    size_t _scanned = 0;                // head bytes searched for the empty line
    double _lastActivity;
    Event::TimerWatcher _idle;
    std::unique_ptr<Network::ProxyHeaderReader> _proxy;
    char _output[outputSize];
    size_t _fill = 0;
    bool _threadActive = false;
    Detached* _detached = nullptr;      // while a thread works on it
    // What the thread's work asked for, carried out when it is done.
    enum Outcome : uint8_t { Unanswered, Finalized, KeptAlive, Close } _outcome = Unanswered;
    bool _counted = true;               // the server's count still includes it
};

} // namespace Quillmere::Httpd
