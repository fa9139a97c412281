/*
 * Runs a websocket on a socket taken over from an HTTP request: it answers the handshake, cuts the
 * incoming bytes into frames, joins fragments and calls the endpoint. Bytes arrive in onData,
 * which calls receive until the buffer is empty or holds only part of a frame. The state goes from
 * Open, by way of Closing when this side closes first, to Closed. The object deletes itself, and
 * an endpoint call may end it too, so code that goes on after such a call asks an Event::Monitor
 * first.
 */
#include "httpd/websocket.h"

#include "event/failure.h"
#include "event/loop.h"
#include "httpd/endpoint.h"
#include "httpd/header.h"
#include "httpd/server.h"
#include "httpd/wsframe.h"
#include "httpd/wshandshake.h"

#include <string>
#include <sys/uio.h>
#include <utility>

namespace Quillmere::Httpd {

using Network::Buffer;
using Network::TcpSocket;

namespace {

// What receive returns when everything buffered is used up.
constexpr size_t everything = Buffer::npos;

// Control frames carry at most this much (RFC 6455 section 5.5).
constexpr size_t maxControl = 125;

// The close code for a message too large to take.
constexpr unsigned short tooBig = 1009;

// The close code of a server that goes away.
constexpr unsigned short goingAway = 1001;

constexpr char invalidData[] = "Websocket received invalid data";

} // namespace

WebSocket::WebSocket(Server* server, TcpSocket&& socket, Header const& header, Endpoint* endpoint)
    : _socket(std::move(socket)), _endpoint(endpoint), _server(server), _pending(this, 0.0),
      _closing(this, closingTime)
{
    _socket.setHandler(this);
    std::string answer = "HTTP/1.1 101 Changing protocols\r\n";
    answer += server->fixedHeaders();
    answer += "Upgrade: websocket\r\nConnection: upgrade\r\n";
    if (char const* key = header.get("sec-websocket-key")) answer += WS::Confirmation(key).line();
    if (char const* protocol = header.get("sec-websocket-protocol")) answer += WS::Protocol(protocol).line();
    answer += "\r\n";
    // Written before the endpoint hears onConnected, so that frames it sends from there follow the
    // handshake.
    _socket.write(answer.data(), answer.size(), true);

    // Frames that came right behind the request are in the socket's buffer
    // already, under the connection's bytes: read them on the next pass.
    if (_socket.loop() != nullptr) _pending.start(_socket.loop()->loop());

    Event::Monitor alive(this);
    Event::guard(
        "websocket endpoint", [&] { _endpoint->onConnected(this, header); },
        [&](char const*) {
            if (alive.valid()) fail(invalidData, nullptr, 0);
        });
    server->adopt(this);
}

WebSocket::~WebSocket()
{
    _pending.stop();
    _closing.stop();
    // Null after terminate(), when the server has already dropped its set of websockets. Otherwise
    // the websocket leaves that set and gives back its place in the connection count.
    if (_server != nullptr) {
        _server->forget(this);
        _server->decrement();
    }
}

size_t WebSocket::frame(unsigned char opcode, char const* data, size_t size, bool final)
{
    // Nothing is sent outside Open, so a close frame has to be written before the state changes.
    if (_state != Open) return 0;
    WS::Command command(opcode, final, size);
    iovec pieces[2] = {{const_cast<unsigned char*>(command.data()), command.size()},
                       {const_cast<char*>(data), size}};
    _socket.write(pieces, size > 0 ? 2 : 1, true);
    return size;
}

size_t WebSocket::ping()
{
    frame(WS::Ping, nullptr, 0, true);
    return 0;
}

bool WebSocket::close(unsigned short code)
{
    if (_state == Closing) return true;
    if (_state == Closed) return false;
    // High byte first: 1009 is 0x03f1 and goes out as 03 f1. Code 0 sends a close frame without a
    // payload.
    char payload[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
    frame(WS::Close, payload, code != 0 ? 2 : 0, true);
    _state = Closing;
    if (_socket.loop() != nullptr) _closing.start(_socket.loop()->loop());
    return true;
}

// ---- receiving ----

void WebSocket::onData(TcpSocket*, Buffer* buffer)
{
    Event::Monitor alive(this);
    // The buffer is watched apart from the websocket, as either may be gone after an endpoint
    // call.
    Event::Monitor present(buffer);
    while (!buffer->empty()) {
        if (_state == Closed) {
            buffer->shrink(everything);
            return;
        }
        size_t used = 0;
        try {
            used = receive(buffer);
        } catch (...) {
            // An endpoint failed: the policy of the loop's boundary, then the
            // same end as for bytes that make no sense.
            Event::reportException("websocket endpoint");
            if (!alive.valid()) return;
            if (!present.valid()) {
                fail(invalidData, nullptr, 0);
                return;
            }
            size_t size = buffer->size();
            fail(invalidData, buffer->buffer(0, size), size);
            if (alive.valid() && present.valid()) buffer->shrink(everything);
            return;
        }
        // The monitors come first: with either gone, the buffer must not be touched. A use of 0
        // means an incomplete frame, whose bytes stay until more arrive.
        if (!alive.valid() || !present.valid() || used == 0) return;
        buffer->shrink(used);
    }
}

size_t WebSocket::receive(Buffer* buffer)
{
    // The header is read from a copy, so an incomplete frame leaves the buffer as it was.
    unsigned char head[WS::Required::maxHeader];
    size_t got = buffer->copyto(reinterpret_cast<char*>(head), 0, sizeof(head));
    WS::Required required(head, got);
    if (!required.complete()) return 0;
    // RFC 6455 requires every frame from a client to be masked.
    if (!required.masked()) {
        size_t size = buffer->size();
        fail(invalidData, buffer->buffer(0, size), size);
        return everything;
    }
    // Checked before anything waits for the payload, so that a peer's
    // length never decides what is buffered.
    bool data = (head[0] & 8) == 0;
    // Fragments already joined count towards the limit of a data frame. A control frame may come
    // between fragments and is measured alone.
    if (required.payload() > maxPayload || (data && _message.size() + required.payload() > maxPayload)) {
        // close() must come first: it sends code 1009 while the state is Open, and fail() then
        // sets Closed, after which no frame goes out.
        close(tooBig);
        fail("Websocket message too large", nullptr, 0);
        return everything;
    }
    size_t total = required.header() + static_cast<size_t>(required.payload());
    if (buffer->size() < total) return 0;

    WS::Fragment fragment(buffer->buffer(0, total), required);
    if (fragment.control() && (!fragment.final() || fragment.size() > maxControl)) {
        size_t size = buffer->size();
        fail(invalidData, buffer->buffer(0, size), size);
        return everything;
    }
    // Unmasking is an XOR in place, which a second pass would undo. It waits for the whole frame,
    // which is then used up.
    fragment.unmask();
    switch (fragment.opcode()) {
    case WS::Continuation:
    case WS::Text:
    case WS::Binary: message(fragment.payload(), fragment.size(), fragment.final()); break;
    case WS::Close: closed(fragment.payload(), fragment.size()); break;
    case WS::Ping:
        if (_state == Open) {
            frame(WS::Pong, fragment.payload(), fragment.size(), true);
            _endpoint->onPing(this);
        }
        break;
    case WS::Pong:
        if (_state != Closed) _endpoint->onPong(this);
        break;
    default: break;
    }
    return total;
}

void WebSocket::message(char* payload, size_t size, bool final)
{
    if (_state == Closed) return;
    if (!final) {
        _message.append(payload, size);
        return;
    }
    // A message in one frame goes to the endpoint straight from the receive buffer, without a
    // copy.
    if (_message.empty()) {
        _endpoint->onMessage(this, payload, size);
        return;
    }
    _message.append(payload, size);
    // The message buffer is emptied even when the endpoint throws.
    Buffer whole;
    // Being local, the bytes also outlive this websocket if the endpoint ends it during the call.
    whole.swap(_message);
    size_t length = whole.size();
    _endpoint->onMessage(this, whole.buffer(0, length), length);
}

void WebSocket::closed(char const* payload, size_t size)
{
    // In Open the peer closes first and gets its own payload back as the answer. In Closing this
    // frame is the answer to ours, and nothing is sent.
    if (_state == Open) frame(WS::Close, payload, size, true);
    if (_state == Closed) return;
    finish();
}

// ---- ends ----

void WebSocket::fail(char const* message, char const* data, size_t size)
{
    if (_state == Closed) return;
    // Set before the endpoint is called, so that a frame() or close() from its handlers sends
    // nothing and a second fail() returns at once.
    _state = Closed;
    _closing.stop();
    closeSocket();
    Event::Monitor alive(this);
    Event::guard("websocket endpoint", [&] { _endpoint->onError(this, message, data, size); });
    if (!alive.valid()) return;
    Event::guard("websocket endpoint", [&] { _endpoint->onClosed(this); });
}

void WebSocket::finish()
{
    _state = Closed;
    _closing.stop();
    closeSocket();
    Event::guard("websocket endpoint", [&] { _endpoint->onClosed(this); });
}

void WebSocket::closeSocket()
{
    // On true, the deletion is left to the socket's onClosed or onLost. Otherwise a timer of zero
    // delay does it on a later pass of the loop, because callers further up the stack still use
    // this object.
    if (_socket.close()) return;
    _doomed = true;
    if (_socket.loop() != nullptr) {
        _pending.set(0.0);
        _pending.start(_socket.loop()->loop());
    }
}

void WebSocket::terminate()
{
    // Cleared first, so that the destructor does not call back into a server that is being
    // destroyed.
    _server = nullptr;
    if (_state == Open) {
        char payload[2] = {static_cast<char>(goingAway >> 8), static_cast<char>(goingAway & 0xff)};
        frame(WS::Close, payload, 2, true);
    }
    if (_state != Closed) {
        _state = Closed;
        Event::guard("websocket endpoint", [&] { _endpoint->onClosed(this); });
    }
    delete this;
}

void WebSocket::onClosed(TcpSocket*)
{
    Event::Monitor alive(this);
    // Already Closed when this side ended the connection: the endpoint has been told, and only the
    // deletion remains.
    if (_state != Closed) finish();
    if (alive.valid()) delete this;
}

void WebSocket::onLost(TcpSocket*)
{
    Event::Monitor alive(this);
    // A connection lost before Closed is an error for the endpoint, even while the answer to a
    // close frame is awaited.
    if (_state != Closed) fail("Websocket is prematurely closed", nullptr, 0);
    if (alive.valid()) delete this;
}

void WebSocket::onExpired(Event::TimerWatcher* watcher)
{
    if (watcher == &_closing) {
        // The peer never answered the close frame.
        if (_state == Closing) finish();
        return;
    }
    // The _pending timer has two uses: deleting a doomed websocket, and the first read after the
    // handshake.
    if (_doomed) {
        delete this;
        return;
    }
    if (_state != Closed) _socket.report();
}

} // namespace Quillmere::Httpd
