#pragma once

#include <cstddef>

// Httpd::Handler (the HTTP server's, not the download client's) is what the
// HTTP server asks about each connection and request. Every operation has a
// default, so an application overrides only what it serves: GET, HEAD and the
// bodies of other requests are answered 501, a websocket request 404, and a
// request body is gathered by the collector that onHeader chooses and handed
// to onSubmit.
//
// To answer a request a handler writes a response through the connection
// (Connection::response, close, or the writing calls ending in finalize),
// at once or later. The Header given to a call lives during the call only:
// whatever needs it later copies it. The Collector* returned by onFetch,
// onHead and onSubmit becomes the connection's receiver (see collector.h);
// handlers that answer at once, or later through the connection, return
// null.
//
// Ownership: the server does not own its handler, which must outlive it.
// Calls come on the loop thread of the server.

namespace Quillmere::Network {
class ProxyHeader;
}

namespace Quillmere::Httpd {

class Collector;
class Connection;
class Endpoint;
class Header;
class Premature;
class Variables;

class Handler {
public:
    // The largest body the default collectors take, and the largest declared
    // length for which onHeader chooses one (10 MiB).
    static constexpr size_t maximumBody = 10485760;

    // A connection was accepted (its addresses as the socket tells them).
    virtual void onConnected(Premature* connection);

    // The connection began with a PROXY header from a configured range; its
    // addresses are replaced after this call.
    virtual void onProxied(Premature* connection, Network::ProxyHeader const& header);

    // A GET request. Default: 501.
    virtual Collector* onFetch(Connection* connection, Header const& header);

    // A HEAD request. Default: 501.
    virtual Collector* onHead(Connection* connection, Header const& header);

    // A form body, decoded. Default: 501.
    virtual Collector* onSubmit(Connection* connection, Header const& header, Variables const& variables);

    // A body of any other type, as received. Default: 501.
    virtual Collector* onSubmit(Connection* connection, Header const& header, char const* data, size_t size);

    // A request with a body arrives: the collector for it, or null (the
    // connection answers 404). Default: none for a declared length over
    // maximumBody; a FormCollector for "application/x-www-form-urlencoded"
    // and for an empty body without type; otherwise a DataCollector up to
    // maximumBody.
    virtual Collector* onHeader(Connection* connection, Header const& header);

    // The endpoint for a websocket request, or null. Default: null.
    virtual Endpoint* onConnect(Connection* connection, Header const& header);

    // A websocket request. Default: hands the connection to the endpoint
    // that onConnect gives (Connection::accept; the connection is gone
    // afterwards, whether the handshake could be answered or not), or
    // answers 404.
    virtual void onUpgrade(Connection* connection, Header const& header);

    // A failure on a connection (a malformed request, an exception of a
    // handler, a failed PROXY header); the connection answers or ends it.
    virtual void onError(Premature const* connection, char const* message);

    virtual ~Handler() = default;

protected:
    // Answers the request with `status`, an empty body and the connection
    // closed.
    static void answer(Connection* connection, Header const& header, int status);
};

} // namespace Quillmere::Httpd
