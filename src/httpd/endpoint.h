#pragma once

#include <cstddef>

// Endpoint is what a websocket reports to: the application's side of one
// or more websockets. A handler offers one from Handler::onConnect; the
// connection then becomes a WebSocket that answers the handshake and
// reports here. Every operation but onClosed does nothing by default.
//
// Calls come on the loop thread of the server, never from inside a call the
// endpoint made on the websocket, except onConnected, which comes from the
// handshake itself. The websocket stays valid from onConnected up to and
// including onClosed, and is deleted right after onClosed returns: an
// endpoint that keeps the pointer forgets it there.
//
// An exception thrown from any of these calls ends the websocket as
// invalid data does (onError, then onClosed).
//
// Ownership: websockets do not own their endpoint, which must outlive them
// (or the server, which ends every websocket when it is destroyed).

namespace Quillmere::Httpd {

class Header;
class WebSocket;

class Endpoint {
public:
    // The handshake was answered; `header` is the request (valid during the
    // call only).
    virtual void onConnected(WebSocket* socket, Header const& header);

    // A pong arrived.
    virtual void onPong(WebSocket* socket);

    // A ping arrived and was answered with a pong.
    virtual void onPing(WebSocket* socket);

    // A whole message (all its fragments joined; text and binary alike).
    // The bytes live during the call only.
    virtual void onMessage(WebSocket* socket, char const* data, size_t size);

    // The websocket failed: "Websocket received invalid data" (with the
    // bytes that were buffered), "Websocket message too large" or
    // "Websocket is prematurely closed" (without bytes). onClosed follows.
    virtual void onError(WebSocket* socket, char const* message, char const* data, size_t size);

    // The websocket is closed; it is deleted right after this call.
    virtual void onClosed(WebSocket* socket) = 0;

    virtual ~Endpoint() = default;
};

} // namespace Quillmere::Httpd
