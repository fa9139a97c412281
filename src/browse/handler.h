#pragma once

#include <limits>

// Browse::Handler (the download client's, not the HTTP server's) receives the
// events of one download connection (Browse::Connection): the outcome of
// connecting, each response header, the body, and the connection's end. Every
// call comes from the connection's event loop.
//
// Calling order for one exchange: onConnected, then onAvailable once the
// connection is ready (after the proxy handshake and TLS where there are
// any); the handler writes its request there; then onHeader, onChunk and
// onReceived as the response arrives, onCompleted at its end, and
// onAvailable again while the connection can carry another request.
//
// Exactly one of these ends a connection's relation with its handler:
// onFailed (it could not be made; reported through onFailedBecause, see
// below), onExpired, onError, onLost, onClosed,
// onAborted; and onCompleted of a body that ends with the connection's close
// (unless the handler closes the connection in that call: onClosed then
// follows). After that report the connection is gone (or, after onFailed
// and onError, closing without a handler) and must not be touched. After
// the last response of a connection (the server closes it, or its framing
// left doubt or more bytes behind it: usable() is false), onCompleted is
// followed by onClosed.
//
// Inside any call the handler may write requests, close the connection,
// replace itself with another handler (Connection::replace), or abort the
// connection through its Operation; it must not delete the connection
// otherwise. A handler that throws from a call has its connection failed
// (onError with the exception's text) and dropped; the header call is the
// exception: a std::runtime_error thrown from onHeader is reported as a
// header parse failure.
//
// Failure texts and causes: a failure comes with two texts. The message is
// the client's failure text, which callers know and may compare ("Connect
// failure", "Connect timeout", "IP blacklisted", "failed to connect", ...);
// the cause says what went wrong in the words a log shows ("connection
// refused", "Connect failure: Network is unreachable", "connect time-out
// after 10 s"; often the message itself). Every failure of the client is
// reported through onFailedBecause, and every response that cannot be read
// through onErrorBecause (its cause shows the server's bytes outside
// printable ASCII as "?", where the message escapes them); a handler that
// needs no cause implements onFailed and onError alone.
//
// Ownership: the connection does not own its handler, which must outlive
// its use by the connection or be replaced first. No virtual destructor:
// handlers are never deleted through this interface.

namespace Quillmere::Browse {

class Connection;
class Header;

class Handler {
public:
    // The connection could not be made: connect failure or time-out, proxy
    // handshake failure, TLS failure; also a refused or failed request of
    // the client before any connection existed.
    virtual void onFailed(char const* message) = 0;

    // The connection's time-out passed while it was not closed.
    virtual void onExpired(Connection* connection) = 0;

    // The TCP connection (to the server or the proxy) stands.
    virtual void onConnected(Connection* connection) { (void)connection; }

    // The connection is ready for a request.
    virtual void onAvailable(Connection* connection) = 0;

    // A final response header was parsed; `header` lives during the call
    // only. Interim (1xx) headers are skipped and never reported.
    virtual void onHeader(Connection* connection, Header const& header) = 0;

    // A chunk-size line announced `size` bytes (0 for the last chunk).
    virtual void onChunk(Connection* connection, unsigned long size)
    {
        (void)connection;
        (void)size;
    }

    // Body bytes arrived; they live during the call only.
    virtual void onReceived(Connection* connection, char const* data, unsigned long size) = 0;

    // The response body is complete.
    virtual void onCompleted(Connection* connection) = 0;

    // The response could not be parsed (or this handler failed); the
    // connection closes without a handler. By default reported as a loss.
    virtual void onError(Connection* connection, char const* message)
    {
        (void)message;
        onLost(connection);
    }

    // The failure of onError with its cause (see above). By default the
    // cause is dropped: onError(connection, message).
    virtual void onErrorBecause(Connection* connection, char const* message, char const* cause)
    {
        (void)cause;
        onError(connection, message);
    }

    // The peer closed, or the connection broke, before the response was
    // complete or while the connection was idle.
    virtual void onLost(Connection* connection) = 0;

    // The connection finished closing after close().
    virtual void onClosed(Connection* connection) = 0;

    // The connection was aborted through its operation handle.
    virtual void onAborted() {}

    // Whether the handler still wants the connection it waits for: asked by
    // the client before a waiting request is given a connection (a kept one
    // included) and before a new connection is offered for its request
    // (onAvailable). A request no longer wanted gets no connection, and one
    // that has a connection but has written nothing yet closes it; either
    // way the handler hears onFailed("operation cancelled"). Default: true.
    virtual bool wanted() const { return true; }
    // Whether the request may wait behind the others: a host's queue gives
    // a place to the first waiting request that is not deferred, and to a
    // deferred one (keeping its turn among them) only where none other
    // waits. Default: false.
    virtual bool deferred() const { return false; }
    // How long, in seconds, the caller still waits for the response: a
    // host's queue gives a waiting request a place only while this lasts at
    // least as long as the host has shown it takes to answer (Queue), and
    // leaves it waiting, in its turn, otherwise. Asked before a waiting
    // request gets a connection. Default: infinity (no deadline).
    virtual double timeLeft() const { return std::numeric_limits<double>::infinity(); }
    // What a handler hears when its request is no longer wanted, or when
    // the client goes before it was served.
    static constexpr char const* cancelled = "operation cancelled";

    // The failure of onFailed with its cause (see above). By default the
    // cause is dropped: onFailed(message).
    virtual void onFailedBecause(char const* message, char const* cause)
    {
        (void)cause;
        onFailed(message);
    }

protected:
    ~Handler() = default;
};

} // namespace Quillmere::Browse
