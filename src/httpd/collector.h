#pragma once

#include <cstddef>

// A Collector gathers what arrives on a connection for one request: the
// body of a request that has one (chosen by Handler::onHeader), or, as the
// connection's receiver, whatever arrives while the response is pending.
//
// Lifetime: a collector is made with new by the handler and deletes itself
// in onCompleted and in onAborted; the connection forgets it before either
// call, and never uses it after. A receiver is also forgotten, and told
// nothing, when its response ends (finalize or close): from then on it
// belongs to the handler that returned it again. The connection given to
// the calls is the one the collector serves and is valid during the call
// only.
//
// Thread safety: called on the connection's loop thread only.

namespace Quillmere::Httpd {

class Connection;

class Collector {
public:
    // Bytes of the body (or unexpected bytes, for a receiver), in order; the
    // bytes are valid during the call only.
    virtual void onData(Connection* connection, char const* data, size_t size) = 0;

    // The body is complete (for a receiver: the connection was lost while
    // the response was pending). Deletes the collector; returns the receiver
    // for the time until the response is written, or null.
    virtual Collector* onCompleted(Connection* connection) = 0;

    // The connection ended before the body was complete. Deletes the
    // collector.
    virtual void onAborted(Connection* connection) = 0;

    virtual ~Collector() = default;
};

} // namespace Quillmere::Httpd
