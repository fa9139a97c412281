#include "browse/connection.h"

#include "browse/downloaderror.h"
#include "browse/fixedheaders.h"
#include "browse/handler.h"
#include "browse/header.h"
#include "browse/via.h"
#include "dns/hostname.h"
#include "dnslib/ip.h"
#include "event/loop.h"
#include "network/buffer.h"
#include "network/proxyheader.h"
#include "openssl/openssl.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ev.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <utility>

namespace Quillmere::Browse {

namespace {

// How many bytes of a peer's text an error message shows.
constexpr size_t excerptSize = 64;

// How an excerpt shows a peer's bytes: for the client's own texts, printable
// ASCII as it is, CR and LF as \r and \n, a backslash doubled, everything
// else as \xNN; for a cause, which a log line shows, every byte outside
// printable ASCII as "?".
enum class Form { escaped, plain };

// A short, printable excerpt of a peer's bytes for an error text, with
// "..." when there was more.
std::string excerpt(char const* data, size_t size, Form form = Form::escaped)
{
    std::string text;
    size_t shown = std::min(size, excerptSize);
    for (size_t i = 0; i < shown; ++i) {
        auto byte = static_cast<unsigned char>(data[i]);
        bool const printable = byte >= 0x20 && byte < 0x7f;
        if (form == Form::plain) text += printable ? static_cast<char>(byte) : '?';
        else if (byte == '\r') text += "\\r";
        else if (byte == '\n') text += "\\n";
        else if (byte == '\\') text += "\\\\";
        else if (printable) text += static_cast<char>(byte);
        else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            text += escaped;
        }
    }
    if (size > shown) text += "...";
    return text;
}

// The same for the front of a receive buffer.
std::string excerpt(Network::Buffer const* buffer, Form form = Form::escaped)
{
    char front[excerptSize + 1];
    size_t size = buffer->copyto(front, 0, sizeof front);
    return excerpt(front, size, form);
}

// A failure of the response in both forms: the client's text and the cause.
struct Unreadable : std::runtime_error {
    Unreadable(std::string const& text, std::string cause) : std::runtime_error(text), cause(std::move(cause)) {}
    std::string cause;
};

// `what`, ": " and an excerpt of the front of a receive buffer, in both forms.
Unreadable unreadable(char const* what, Network::Buffer const* buffer)
{
    std::string const head = std::string(what) + ": ";
    return Unreadable(head + excerpt(buffer), head + excerpt(buffer, Form::plain));
}

// A number of seconds as a failure text shows it: "10", "0.5".
std::string seconds(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// What the system has received on a TCP socket: every data byte so far,
// and those of them not yet read. False when it cannot say.
bool received(int fd, uint64_t& total, uint64_t& unread)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
    if (length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) return false;
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) != 0 || waiting < 0) return false;
    total = info.tcpi_bytes_received;
    unread = static_cast<uint64_t>(waiting);
    return unread <= total;
}

// Whether the system's connect of a TCP socket is still under way: its SYN
// went out and nothing came back. True when the system cannot say.
bool unanswered(int fd)
{
    // The kernel's TCP_SYN_SENT, which <linux/tcp.h> does not name.
    constexpr uint8_t synSent = 2;
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return true;
    if (length < offsetof(tcp_info, tcpi_state) + sizeof info.tcpi_state) return true;
    return info.tcpi_state == synSent;
}

// Whether the peer's end of the stream is the next thing to read.
bool ended(int fd)
{
    char byte;
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

bool wildcard(DNS::Ip const& ip)
{
    for (size_t i = 0; i < ip.size(); ++i) {
        if (ip.data()[i] != 0) return false;
    }
    return true;
}

// How the body of a response is delimited (RFC 7230 section 3.3.3).
enum class Body { none, chunked, length, close };

Body bodyOf(Header const& header, bool head)
{
    if (head || header.code() == 204 || header.code() == 304) return Body::none;
    if (header.find("transfer-encoding") != nullptr) return header.chunked() ? Body::chunked : Body::close;
    if (header.find("content-length") != nullptr) return Body::length;
    return Body::close;
}

// Whether a header leaves no doubt where the response after it begins (RFC
// 9112 section 6.3): only HTTP/1.1 keeps connections by rule (an HTTP/1.0
// server's keep-alive is its own dialect); a length beside a transfer
// coding is the shape of smuggling, whichever of them the server meant; and
// a 1xx or 204 may state no body at all. One in doubt is the connection's
// last.
bool exact(Header const& header)
{
    if (header.major() != 1 || header.minor() < 1) return false;
    bool const coded = header.find("transfer-encoding") != nullptr;
    bool const length = header.find("content-length") != nullptr;
    if (coded && length) return false;
    return !((header.code() < 200 || header.code() == 204) && (coded || length));
}

} // namespace

Connection::Connection(Event::Loop* loop, Dns::Hostname const& hostname, FixedHeaders const& headers,
                       DNS::Ip const& local, DNS::Ip const& remote, unsigned short port, double timeout, Via const* via,
                       Browse::Handler* handler)
    : _loop(loop), _socket(loop, this), _timer(this, timeout), _timeout(timeout), _handler(handler),
      _hostname(&hostname), _headers(&headers), _port(port), _connectTimeout(timeout)
{
    // Started first: the timer brings the loop's time up to date.
    _timer.start(_loop->loop());
    _expire = _loop->now() + timeout;
    DNS::Ip const* target = &remote;
    unsigned short targetport = port;
    if (via != nullptr) {
        _handshake = std::make_unique<ProxyHandshake>(remote, port, via->type(), this);
        target = &via->address();
        targetport = via->port();
        _proxied = true;
        _proxyType = via->type();
        _proxyAddress = via->address();
        _proxyPort = via->port();
    }
    // The client binds to a wildcard address of one version; a target of
    // the other version is reached from that version's wildcard.
    bool connecting = local.version() == 0 || (wildcard(local) && local.version() != target->version())
                          ? _socket.connect(*target, targetport, timeout)
                          : _socket.connect(local, *target, targetport, timeout);
    if (!connecting) throw DownloadError("failed to connect", connectFailure(_socket.connectError()));
}

Connection::~Connection() = default;

size_t Connection::buffer(char const* data, size_t length)
{
    if (_buffered + length > bufferSize) flush();
    if (length > bufferSize) return _socket.write(data, length, true);
    std::memcpy(_buffer + _buffered, data, length);
    _buffered += length;
    return length;
}

void Connection::flush()
{
    if (_buffered == 0) return;
    _socket.write(_buffer, _buffered, true);
    _buffered = 0;
}

size_t Connection::request(char const* method, char const* target, size_t length)
{
    flush();
    _answered = false;
    // The server's turn: its time starts now, not when the connection was
    // handed over.
    _ready = false;
    if (_timeout > 0.0) schedule(_timeout);
    _host = _headers->host();
    _useragent = _headers->useragent();
    _head = std::strcmp(method, "HEAD") == 0;
    if (target == nullptr) length = 0;
    size_t added = buffer(method, std::strlen(method));
    added += length > 0 && target[0] == '/' ? buffer(" ", 1) : buffer(" /", 2);
    if (length > 0) added += buffer(target, length);
    added += buffer(" HTTP/1.1\r\n", 11);
    std::string const& fixed = _headers->text();
    if (!fixed.empty()) added += buffer(fixed.data(), fixed.size());
    return added;
}

size_t Connection::header(char const* line, size_t length)
{
    _host = _host || FixedHeaders::isHostLine(line, length);
    _useragent = _useragent || FixedHeaders::isUseragentLine(line, length);
    return buffer(line, length) + buffer("\r\n", 2);
}

size_t Connection::header(char const* name, size_t namesize, char const* value, size_t valuesize)
{
    _host = _host || FixedHeaders::isHostName(name, namesize);
    _useragent = _useragent || FixedHeaders::isUseragentName(name, namesize);
    return buffer(name, namesize) + buffer(": ", 2) + buffer(value, valuesize) + buffer("\r\n", 2);
}

std::string Connection::hostHeader() const
{
    char const* ascii = _hostname->ascii();
    std::string_view const host = ascii != nullptr ? ascii : "";
    // An IPv6 address stands in brackets. Appended piece by piece: "[" +
    // string trips a false -Wrestrict warning of GCC 12 in optimised builds.
    bool const bracketed = host.find(':') != std::string_view::npos;
    std::string value;
    value.reserve(host.size() + 8);
    if (bracketed) value += '[';
    value += host;
    if (bracketed) value += ']';
    if (_port != (https() ? 443 : 80)) value.append(1, ':').append(std::to_string(_port));
    return value;
}

size_t Connection::emptyline()
{
    size_t added = 0;
    if (!_host) {
        std::string host = hostHeader();
        added += header("Host", 4, host.data(), host.size());
    }
    if (!_useragent) added += header("User-Agent", 10, defaultUseragent, std::strlen(defaultUseragent));
    added += buffer("\r\n", 2);
    flush();
    return added;
}

size_t Connection::chunk(char const* data, size_t length)
{
    flush();
    char size[24];
    int n = std::snprintf(size, sizeof size, "%zx\r\n", length);
    size_t written = _socket.write(size, static_cast<size_t>(n), true);
    if (length > 0) written += _socket.write(data, length, true);
    return written + _socket.write("\r\n", 2, true);
}

size_t Connection::send(char const* data, size_t length)
{
    flush();
    return _socket.write(data, length, true);
}

size_t Connection::send(Network::ProxyHeader const& header)
{
    flush();
    return _socket.write(reinterpret_cast<char const*>(header.data()), Network::ProxyHeader::fixedSize + header.length(),
                         true);
}

bool Connection::close()
{
    if (_state == Reading::closed) return true;
    _state = Reading::closed;
    _timer.stop();
    _expire = 0.0;
    if (_socket.close()) return true;
    // Nothing left to close: the end is reported from the next loop turn.
    _timer.set(0.0);
    _timer.start(_loop->loop());
    return true;
}

void Connection::expire(double seconds)
{
    if (_state == Reading::closed) return;
    _timeout = seconds;
    // A connection that waits for its request starts the time with it.
    if (_ready && seconds > 0.0) return;
    schedule(seconds);
}

void Connection::schedule(double seconds)
{
    _late = false;
    if (seconds == 0.0) {
        _expire = 0.0;
        _timer.stop();
        return;
    }
    // The loop's time stands still while a callback runs: a time-out set
    // late in a long one would be short by what it ran already.
    ev_now_update(_loop->loop());
    _expire = _loop->now() + seconds;
    if (_timer.running()) {
        // An earlier expiry fires first and moves itself on to the new one.
        double remaining = _timer.remaining();
        if (remaining != 0.0 && remaining < seconds) return;
    }
    _timer.set(seconds);
    _timer.start(_loop->loop());
}

bool Connection::usable() const
{
    return _state != Reading::untilClose && _state != Reading::closed && !_last;
}

bool Connection::replace(Browse::Handler* handler)
{
    if (!usable()) return false;
    _handler = handler;
    return true;
}

void Connection::rest()
{
    expire(0.0);
    _socket.detach();
}

bool Connection::wake()
{
    // A byte held back (a header begun), a byte waiting in the system, or
    // the server's close: the connection is not where its last response
    // left it.
    if (_state != Reading::header || _searched > 0 || !quiet()) return false;
    _socket.resume();
    return true;
}

bool Connection::quiet() const
{
    if (!_socket.silent()) return false;
    // Bytes a TLS session has taken from the socket and not yet handed on.
    ssl_st const* ssl = _socket.ssl();
    return ssl == nullptr || OpenSSL::SSL_pending(ssl) <= 0;
}

bool Connection::routed(Via const* via) const
{
    if (via == nullptr) return !_proxied;
    return _proxied && _proxyType == via->type() && _proxyPort == via->port() && _proxyAddress == via->address();
}

void Connection::error(std::string const& message)
{
    error(message, message);
}

void Connection::error(std::string const& message, std::string const& cause)
{
    Browse::Handler* handler = _handler;
    _handler = nullptr;
    Event::Monitor alive(this);
    if (handler != nullptr) {
        Event::guard("HTTP connection", [&] { handler->onErrorBecause(this, message.c_str(), cause.c_str()); });
    }
    if (alive.valid()) close();
}

void Connection::failed(std::string const& message)
{
    Browse::Handler* handler = _handler;
    _handler = nullptr;
    Event::Monitor alive(this);
    if (handler != nullptr) {
        Event::guard("HTTP connection", [&] { handler->onFailedBecause(message.c_str(), message.c_str()); });
    }
    if (alive.valid()) close();
}

void Connection::onExpired()
{
    if (_state != Reading::closed) {
        // No time-out is set (the timer was stopped); or a later one is.
        if (_expire == 0.0) return;
        double now = _loop->now();
        if (now < _expire) {
            _timer.set(_expire - now);
            _timer.start(_loop->loop());
            return;
        }
        // Waiting for its handler's request, inside the client: not the
        // server's time. The request starts it anew.
        if (_ready) return;
        if (_socket.state() == Network::TcpSocket::Connecting && !unanswered(_socket.fd())) {
            // The connect has ended (made or failed), and the loop, busy,
            // has yet to hear it: that comes next, and the time with it.
            schedule(_timeout);
            return;
        }
        if (behind()) {
            // Read now, looked at again on the next turn.
            ev_feed_fd_event(_loop->loop(), _socket.fd(), EV_READ);
            _timer.set(0.0);
            _timer.start(_loop->loop());
            return;
        }
    }
    if (_state == Reading::closed) return end([this](Browse::Handler* handler) { handler->onClosed(this); });
    expired();
}

void Connection::expired()
{
    end([this](Browse::Handler* handler) { handler->onExpired(this); });
}

bool Connection::behind()
{
    // A timer that fires late, because the loop was busy, finds the
    // server's bytes waiting beside it: the time-out is the server's only
    // once what reached this machine before it ended has been read. Bytes
    // that come later do not count, so a server that never stops sending
    // still runs out of time; every look must find some of the owed bytes
    // read since the last, or the time is up.
    if (_socket.state() != Network::TcpSocket::Connected) return false;
    int const fd = _socket.fd();
    uint64_t total = 0, unread = 0;
    if (!received(fd, total, unread)) {
        // Without the system's count: one turn for what waits now.
        if (_late) return false;
        _late = true;
        return !quiet();
    }
    uint64_t const taken = total - unread;
    if (!_late) {
        _late = true;
        _owed = total;
    } else if (taken <= _taken) {
        return false;
    }
    _taken = taken;
    // The server's end counts as one last byte.
    return taken < _owed || ended(fd);
}

std::string Connection::timedOut() const
{
    // The connect is still under way: the server (or the network before
    // it) never answered, which is another story than a slow response.
    std::string const text = "time-out after " + seconds(_timeout) + " s";
    return _socket.state() == Network::TcpSocket::Connecting ? "connect " + text : text;
}

std::string Connection::connectFailure(int error)
{
    // An operator reading why a download failed needs to tell a server that
    // is down from a network that cannot reach it.
    if (error == ECONNREFUSED) return "connection refused";
    if (error != 0) return "Connect failure: " + std::string(std::strerror(error));
    return "Connect failure";
}

void Connection::onFailure(Network::TcpSocket* socket)
{
    std::string const cause = connectFailure(socket->connectError());
    end([&cause](Browse::Handler* handler) { handler->onFailedBecause("Connect failure", cause.c_str()); });
}

void Connection::onTimeout(Network::TcpSocket*)
{
    std::string const cause = "connect time-out after " + seconds(_connectTimeout) + " s";
    end([&cause](Browse::Handler* handler) { handler->onFailedBecause("Connect timeout", cause.c_str()); });
}

void Connection::connectMade()
{
    // The server's next turn (a handshake, or the request) starts its time
    // anew, however late the loop heard of the connect.
    if (_timeout > 0.0) schedule(_timeout);
}

void Connection::makeAvailable()
{
    _ready = true;
    if (_handler != nullptr) _handler->onAvailable(this);
}

void Connection::onConnected(Network::TcpSocket*)
{
    guarded([this] {
        connectMade();
        Event::Monitor alive(this);
        if (_handler != nullptr) _handler->onConnected(this);
        if (!alive.valid() || _state == Reading::closed) return;
        if (!_handshake) return makeAvailable();
        // A PROXY header completes inside execute: the handler may have
        // written, closed or aborted by the time it returns.
        if (!_handshake->execute(&_socket) && alive.valid()) failed("failed to execute proxy handshake");
    });
}

void Connection::onClosed(Network::TcpSocket*)
{
    end([this](Browse::Handler* handler) { handler->onClosed(this); });
}

void Connection::onLost(Network::TcpSocket*)
{
    if (_state == Reading::closed) return end([this](Browse::Handler* handler) { handler->onClosed(this); });
    if (_state != Reading::untilClose) return end([this](Browse::Handler* handler) { handler->onLost(this); });
    // The body that ends with the connection has ended.
    Event::Monitor alive(this);
    guarded([this] {
        if (_handler != nullptr) _handler->onCompleted(this);
    });
    if (!alive.valid()) return;
    // A handler that closed meanwhile hears the end of its close.
    if (_state == Reading::closed && _handler != nullptr) return;
    delete this; // a connection owns itself
}

void Connection::onCompleted(ProxyHandshake const*)
{
    guarded([this] {
        _handshake.reset();
        makeAvailable();
    });
}

void Connection::onFailed(ProxyHandshake const*, char const* message)
{
    std::string text = message != nullptr ? message : "proxy handshake failed";
    _handshake.reset();
    failed(text);
}

void Connection::onData(Network::TcpSocket*, Network::Buffer* buffer)
{
    _answered = true;
    guarded([this, buffer] {
        // The handler may end this connection, and with it the socket and
        // its buffer, in any call.
        Event::Monitor alive(this);
        Event::Monitor held(buffer);
        while (alive.valid() && held.valid() && !buffer->empty()) {
            Step step = wait;
            switch (_state) {
            case Reading::header: step = onHeader(buffer); break;
            case Reading::chunkSize: step = onSize(buffer); break;
            case Reading::chunkData: step = onChunk(buffer); break;
            case Reading::length:
            case Reading::untilClose: step = onData(buffer); break;
            case Reading::closed: step = onUnexpected(buffer); break;
            }
            if (step != progress) return;
        }
    });
}

Connection::Step Connection::reset(Network::Buffer const* buffer)
{
    // Anything after the end of the response, in hand or on its way, is
    // framed in a way the client does not share with the server: it
    // belongs to no request, and the next request must not read it as its
    // answer.
    if (!_last && (!buffer->empty() || !quiet())) _last = true;
    Event::Monitor alive(this);
    // The flag belongs to the response that ended; a request written from
    // onCompleted sets its own, and ends the wait for one.
    _head = false;
    _ready = true;
    ++_responses;
    _answered = false;
    if (_handler != nullptr) _handler->onCompleted(this);
    if (!alive.valid()) return gone;
    if (_state == Reading::closed) return progress;
    _state = Reading::header;
    _size = 0;
    // The server ends the connection after this response.
    if (_last) {
        close();
        return progress;
    }
    if (_handler == nullptr) {
        close();
        return progress;
    }
    _handler->onAvailable(this);
    return alive.valid() ? progress : gone;
}

size_t Connection::line(Network::Buffer* buffer, char const* what)
{
    size_t start = _searched > 0 ? _searched - 1 : 0;
    size_t end = buffer->find("\r\n", start, 2);
    if (end == Network::Buffer::npos) {
        if (buffer->size() > maxLineSize) throw unreadable(what, buffer);
        _searched = buffer->size();
        return Network::Buffer::npos;
    }
    _searched = 0;
    if (end + 2 > maxLineSize) throw unreadable(what, buffer);
    return end;
}

Connection::Step Connection::onHeader(Network::Buffer* buffer)
{
    // The head ends where HeadEnd says, the definition the parser reads
    // by. The bytes searched before are searched again only from where an
    // empty line cut by their end could begin; nothing past the largest
    // head is searched.
    size_t const from = _searched > HeadEnd::overlap ? _searched - HeadEnd::overlap : 0;
    size_t const limit = std::min(buffer->size(), maxHeaderSize);
    HeadEnd scanner(from > 0);
    size_t length = HeadEnd::npos;
    for (size_t at = from; at < limit && length == HeadEnd::npos;) {
        iovec pieces[8];
        size_t const count = buffer->copyto(pieces, 8, at, limit - at);
        if (count == 0) break;
        for (size_t i = 0; i < count; ++i) {
            size_t const found = scanner.scan(static_cast<char const*>(pieces[i].iov_base), pieces[i].iov_len);
            if (found != HeadEnd::npos) {
                length = at + found;
                break;
            }
            at += pieces[i].iov_len;
        }
    }
    if (length == HeadEnd::npos) {
        if (buffer->size() <= maxHeaderSize) {
            _searched = buffer->size();
            return wait;
        }
        _searched = 0;
        std::string const head = "header parse failure: response header too large (";
        error(head + excerpt(buffer) + ")", head + excerpt(buffer, Form::plain) + ")");
        return progress;
    }
    _searched = 0;
    char const* data = buffer->buffer(0, length);
    Event::Monitor alive(this);
    Body body = Body::none;
    try {
        Header header(data, length, secure(true), false);
        if (header.code() >= 100 && header.code() < 200) {
            // Interim responses announce the final one; a protocol switch
            // was never asked for.
            if (header.code() == 101) throw std::runtime_error("unexpected protocol switch");
            _last = _last || !exact(header);
            buffer->shrink(length);
            return progress;
        }
        body = bodyOf(header, _head);
        _last = _last || !header.keepAlive() || body == Body::close || !exact(header);
        _size = body == Body::length ? header.contentLength() : 0;
        if (_handler != nullptr) _handler->onHeader(this, header);
        if (!alive.valid()) return gone;
    } catch (std::runtime_error const& failure) {
        if (!alive.valid()) return gone;
        // The excerpt ends with the last line's own text, before its line
        // end: back over the empty line (CR LF or LF), the LF and a CR.
        size_t shown = length >= 2 && data[length - 2] == '\r' ? length - 2 : length - 1;
        if (shown > 0) --shown;
        if (shown > 0 && data[shown - 1] == '\r') --shown;
        std::string const head = std::string("header parse failure: ") + failure.what() + " (";
        error(head + excerpt(data, shown) + ")", head + excerpt(data, shown, Form::plain) + ")");
        return alive.valid() ? progress : gone;
    }
    buffer->shrink(length);
    // A handler that closed the connection gets no body.
    if (_state == Reading::closed) return progress;
    switch (body) {
    case Body::none: return reset(buffer);
    case Body::chunked:
        _state = Reading::chunkSize;
        _trailer = false;
        _trailerSize = 0;
        return progress;
    case Body::length:
        _state = Reading::length;
        return _size == 0 ? reset(buffer) : progress;
    case Body::close: _state = Reading::untilClose; return progress;
    }
    return progress;
}

Connection::Step Connection::onSize(Network::Buffer* buffer)
{
    Event::Monitor alive(this);
    size_t end = 0;
    try {
        end = line(buffer, _trailer ? "invalid trailer field" : "invalid chunk size");
    } catch (Unreadable const& failure) {
        error(failure.what(), failure.cause);
        return alive.valid() ? progress : gone;
    }
    if (end == Network::Buffer::npos) return wait;
    char const* data = buffer->buffer(0, end + 2);
    if (_trailer) {
        if (end == 0) {
            buffer->shrink(2);
            return reset(buffer);
        }
        _trailerSize += end + 2;
        try {
            if (_trailerSize > maxHeaderSize) throw std::runtime_error("too large");
            Line field(data, end + 2);
            (void)field;
        } catch (std::runtime_error const&) {
            error("invalid trailer field: " + excerpt(data, end),
                  "invalid trailer field: " + excerpt(data, end, Form::plain));
            return alive.valid() ? progress : gone;
        }
        buffer->shrink(end + 2);
        return progress;
    }
    uint64_t size = 0;
    try {
        size = ChunkSize(data, end).value();
    } catch (std::runtime_error const&) {
        error("invalid chunk size: " + excerpt(data, end), "invalid chunk size: " + excerpt(data, end, Form::plain));
        return alive.valid() ? progress : gone;
    }
    buffer->shrink(end + 2);
    if (size > 0) {
        _state = Reading::chunkData;
        _size = size;
    } else {
        _trailer = true;
    }
    if (_handler != nullptr) _handler->onChunk(this, size);
    return alive.valid() ? progress : gone;
}

Connection::Step Connection::deliver(Network::Buffer* buffer, uint64_t limit)
{
    iovec piece{};
    if (buffer->copyto(&piece, 1, 0, 0) == 0) return wait;
    size_t size = static_cast<size_t>(std::min<uint64_t>(limit, piece.iov_len));
    Event::Monitor alive(this);
    Event::Monitor held(buffer);
    if (_handler != nullptr) _handler->onReceived(this, static_cast<char const*>(piece.iov_base), size);
    if (!alive.valid()) return gone;
    if (held.valid()) buffer->shrink(size);
    if (_state == Reading::chunkData || _state == Reading::length) _size -= size;
    // A buffer that went with its socket's watcher holds nothing more.
    return held.valid() ? progress : wait;
}

Connection::Step Connection::onChunk(Network::Buffer* buffer)
{
    if (_size > 0) return deliver(buffer, _size);
    if (buffer->size() < 2) return wait;
    char delimiter[2];
    buffer->copyto(delimiter, 0, 2);
    if (delimiter[0] == '\r' && delimiter[1] == '\n') {
        buffer->shrink(2);
        _state = Reading::chunkSize;
        return progress;
    }
    Unreadable const failure = unreadable("expected chunk delimiter", buffer);
    buffer->shrink(buffer->size());
    Event::Monitor alive(this);
    error(failure.what(), failure.cause);
    return alive.valid() ? progress : gone;
}

Connection::Step Connection::onData(Network::Buffer* buffer)
{
    if (_state == Reading::untilClose) return deliver(buffer, UINT64_MAX);
    if (_size == 0) return reset(buffer);
    Step step = deliver(buffer, _size);
    if (step != progress || _state != Reading::length || _size > 0) return step;
    return reset(buffer);
}

Connection::Step Connection::onUnexpected(Network::Buffer* buffer)
{
    buffer->shrink(buffer->size());
    return wait;
}

} // namespace Quillmere::Browse
