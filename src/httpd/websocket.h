#pragma once

#include "event/handler.h"
#include "event/watchable.h"
#include "event/watcher.h"
#include "network/buffer.h"
#include "network/tcphandler.h"
#include "network/tcpsocket.h"

#include <cstddef>
#include <cstdint>

// WebSocket is the server side of one websocket (RFC 6455): a connection
// whose request asked for one and whose handler gave an Endpoint is handed
// over (Connection::accept); the websocket answers the handshake and from
// then on reads and writes frames, reporting to its endpoint.
//
// States (state()):
//   0 Open     frames flow both ways
//   1 Closing  this side sent a close frame (close()); the peer's close
//              frame, or closingTime seconds, end it
//   2 Closed   a close frame arrived, the socket closed or was lost, or the
//              peer sent invalid data or a message over maxPayload (then
//              this side sends a close frame with 1009 first)
//
// Received messages may come in fragments; they reach onMessage whole. A
// frame without mask, a control frame over 125 bytes or in fragments, is
// invalid: the socket is closed and the endpoint hears onError, then
// onClosed. No payload and no message may exceed maxPayload, so what the
// websocket buffers for a peer is bounded.
//
// Ownership: the websocket owns the socket it took from the connection and
// deletes itself once that socket's close or loss has been reported. It
// lowers the server's connection count once, when it is deleted. The server
// deletes the websockets still open when it is destroyed (an open one sends
// a close frame with 1001 first; the endpoint hears onClosed). It does not
// own the endpoint.
//
// Thread safety: the loop thread of the server only. Not copyable. An
// endpoint that keeps the pointer across loop events may take an
// Event::Monitor on it (it is Watchable).

namespace Quillmere::Httpd {

class Endpoint;
class Header;
class Server;

class WebSocket : public Network::TcpHandler, public Event::Watchable, private Event::TimerHandler {
public:
    enum State { Open = 0, Closing = 1, Closed = 2 };

    // The largest payload of one frame, and of one message with all its
    // fragments (10 MiB).
    static constexpr size_t maxPayload = 10485760;

    // Seconds a close this side started waits for the peer's close frame.
    static constexpr double closingTime = 5.0;

    // Takes over `socket`, writes the handshake answer ("101", the server's
    // fixed header lines, the accept and protocol lines) and tells the
    // endpoint onConnected. Throws std::runtime_error when the answer cannot
    // be made (no OpenSSL); the socket is then closed with the object.
    // REQUIRES: `header` asks for a websocket; server and endpoint outlive
    // the websocket (see above).
    WebSocket(Server* server, Network::TcpSocket&& socket, Header const& header, Endpoint* endpoint);
    WebSocket(WebSocket const&) = delete;
    WebSocket& operator=(WebSocket const&) = delete;

    // Lowers the server's connection count.
    ~WebSocket() override;

    // While open, sends one frame (header and `size` bytes) and returns
    // `size`; otherwise 0.
    size_t frame(unsigned char opcode, char const* data, size_t size, bool final);

    // While open, sends an empty final ping. Returns 0.
    size_t ping();

    // Starts the closing handshake with `code` (0: a close frame without
    // payload): false when closed already, true otherwise (at once when
    // closing already).
    bool close(unsigned short code);

    int state() const { return _state; }
    Endpoint* endpoint() const { return _endpoint; }
    Network::TcpSocket* socket() { return &_socket; }

private:
    friend class Server;

    // Socket events.
    void onClosed(Network::TcpSocket* socket) override;
    void onLost(Network::TcpSocket* socket) override;
    void onData(Network::TcpSocket* socket, Network::Buffer* buffer) override;

    // The closing time-out, and the first pass over bytes that came right
    // behind the handshake.
    void onExpired(Event::TimerWatcher* watcher) override;
    void onExpired() override {}

    // Handles the frame at the front of the buffer; returns the bytes it
    // used, 0 to wait for more.
    size_t receive(Network::Buffer* buffer);

    // Message data, close, ping and pong.
    void message(char* payload, size_t size, bool final);
    void closed(char const* payload, size_t size);

    // Ends the websocket because of the peer: the socket is closed, the
    // state becomes Closed, the endpoint hears onError with `message` and
    // `size` bytes of `data`, then onClosed.
    void fail(char const* message, char const* data, size_t size);

    // The state becomes Closed, the socket is closed and the endpoint hears
    // onClosed.
    void finish();

    // The socket could not start closing, so no report will delete the
    // websocket: it is deleted from the loop instead.
    void closeSocket();

    // The server goes: the endpoint hears onClosed unless it did, and the
    // websocket is deleted without reaching the server.
    void terminate();

    Network::TcpSocket _socket;
    int _state = Open;
    Endpoint* _endpoint;
    Network::Buffer _message;
    Server* _server;
    Event::TimerWatcher _pending;   // fires once right after the handshake
    Event::TimerWatcher _closing;   // the closing handshake's time-out
    bool _doomed = false;           // deleted at the next loop pass
};

} // namespace Quillmere::Httpd
