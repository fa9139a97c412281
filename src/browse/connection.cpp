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

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <sys/uio.h>

namespace Quillmere::Browse {

namespace {

// How many bytes of a peer's text an error message shows.
constexpr size_t excerptSize = 64;

// A short, printable excerpt of a peer's bytes for an error text: printable
// ASCII as it is, CR and LF as \r and \n, everything else as \xNN, and "..."
// when there was more.
std::string excerpt(char const* data, size_t size)
{
    std::string text;
    size_t shown = std::min(size, excerptSize);
    for (size_t i = 0; i < shown; ++i) {
        auto byte = static_cast<unsigned char>(data[i]);
        if (byte == '\r') text += "\\r";
        else if (byte == '\n') text += "\\n";
        else if (byte == '\\') text += "\\\\";
        else if (byte >= 0x20 && byte < 0x7f) text += static_cast<char>(byte);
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
std::string excerpt(Network::Buffer const* buffer)
{
    char front[excerptSize + 1];
    size_t size = buffer->copyto(front, 0, sizeof front);
    return excerpt(front, size);
}

// A number of seconds as a failure text shows it: "10", "0.5".
std::string seconds(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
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

} // namespace

Connection::Connection(Event::Loop* loop, Dns::Hostname const& hostname, FixedHeaders const& headers,
                       DNS::Ip const& local, DNS::Ip const& remote, unsigned short port, double timeout, Via const* via,
                       Browse::Handler* handler)
    : _loop(loop), _socket(loop, this), _timer(this, timeout), _timeout(timeout), _handler(handler),
      _hostname(&hostname), _headers(&headers), _port(port), _connectTimeout(timeout)
{
    _expire = _loop->now() + timeout;
    _timer.start(_loop->loop());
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
    if (seconds == 0.0) {
        _expire = 0.0;
        _timer.stop();
        return;
    }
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
    if (_state != Reading::header || _searched > 0 || !_socket.silent()) return false;
    _socket.resume();
    return true;
}

bool Connection::routed(Via const* via) const
{
    if (via == nullptr) return !_proxied;
    return _proxied && _proxyType == via->type() && _proxyPort == via->port() && _proxyAddress == via->address();
}

void Connection::error(std::string const& message)
{
    Browse::Handler* handler = _handler;
    _handler = nullptr;
    Event::Monitor alive(this);
    if (handler != nullptr) {
        Event::guard("HTTP connection", [&] { handler->onError(this, message.c_str()); });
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
    }
    if (_state == Reading::closed) return end([this](Browse::Handler* handler) { handler->onClosed(this); });
    end([this](Browse::Handler* handler) { handler->onExpired(this); });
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

void Connection::onConnected(Network::TcpSocket*)
{
    guarded([this] {
        Event::Monitor alive(this);
        if (_handler != nullptr) _handler->onConnected(this);
        if (!alive.valid() || _state == Reading::closed) return;
        if (!_handshake) {
            if (_handler != nullptr) _handler->onAvailable(this);
            return;
        }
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
        if (_handler != nullptr) _handler->onAvailable(this);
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

Connection::Step Connection::reset()
{
    Event::Monitor alive(this);
    // The flag belongs to the response that ended; a request written from
    // onCompleted sets its own.
    _head = false;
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
        if (buffer->size() > maxLineSize) throw std::runtime_error(std::string(what) + ": " + excerpt(buffer));
        _searched = buffer->size();
        return Network::Buffer::npos;
    }
    _searched = 0;
    if (end + 2 > maxLineSize) throw std::runtime_error(std::string(what) + ": " + excerpt(buffer));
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
        error("header parse failure: response header too large (" + excerpt(buffer) + ")");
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
            buffer->shrink(length);
            return progress;
        }
        body = bodyOf(header, _head);
        _last = _last || !header.keepAlive() || body == Body::close;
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
        error(std::string("header parse failure: ") + failure.what() + " (" + excerpt(data, shown) + ")");
        return alive.valid() ? progress : gone;
    }
    buffer->shrink(length);
    // A handler that closed the connection gets no body.
    if (_state == Reading::closed) return progress;
    switch (body) {
    case Body::none: return reset();
    case Body::chunked:
        _state = Reading::chunkSize;
        _trailer = false;
        _trailerSize = 0;
        return progress;
    case Body::length:
        _state = Reading::length;
        return _size == 0 ? reset() : progress;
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
    } catch (std::runtime_error const& failure) {
        error(failure.what());
        return alive.valid() ? progress : gone;
    }
    if (end == Network::Buffer::npos) return wait;
    char const* data = buffer->buffer(0, end + 2);
    if (_trailer) {
        if (end == 0) {
            buffer->shrink(2);
            return reset();
        }
        _trailerSize += end + 2;
        try {
            if (_trailerSize > maxHeaderSize) throw std::runtime_error("too large");
            Line field(data, end + 2);
            (void)field;
        } catch (std::runtime_error const&) {
            error("invalid trailer field: " + excerpt(data, end));
            return alive.valid() ? progress : gone;
        }
        buffer->shrink(end + 2);
        return progress;
    }
    uint64_t size = 0;
    try {
        size = ChunkSize(data, end).value();
    } catch (std::runtime_error const&) {
        error("invalid chunk size: " + excerpt(data, end));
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
    return progress;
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
    std::string message = "expected chunk delimiter: " + excerpt(buffer);
    buffer->shrink(buffer->size());
    Event::Monitor alive(this);
    error(message);
    return alive.valid() ? progress : gone;
}

Connection::Step Connection::onData(Network::Buffer* buffer)
{
    if (_state == Reading::untilClose) return deliver(buffer, UINT64_MAX);
    if (_size == 0) return reset();
    Step step = deliver(buffer, _size);
    if (step != progress || _state != Reading::length || _size > 0) return step;
    return reset();
}

Connection::Step Connection::onUnexpected(Network::Buffer* buffer)
{
    buffer->shrink(buffer->size());
    return wait;
}

} // namespace Quillmere::Browse
