#include "httpd/connection.h"

#include "event/failure.h"
#include "event/loop.h"
#include "httpd/collector.h"
#include "httpd/descriptions.h"
#include "httpd/detached.h"
#include "httpd/features.h"
#include "httpd/file.h"
#include "httpd/handler.h"
#include "httpd/header.h"
#include "httpd/server.h"
#include "httpd/timestamp.h"
#include "httpd/websocket.h"
#include "network/buffer.h"
#include "network/proxyheader.h"
#include "toolbox/ascii.h"
#include "toolbox/threadproperties.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/uio.h>
#include <thread>
#include <utility>

namespace Quillmere::Httpd {

using Network::Buffer;
using Network::ProxyHeader;
using Network::ProxyHeaderReader;
using Network::TcpSocket;

namespace {

// Seconds a peer in a proxied range has to send its PROXY header.
constexpr double proxyTimeout = 1.0;

// Seconds a TLS handshake may take.
constexpr double tlsTimeout = 60.0;

// A body piece larger than this counts as activity: a peer that sends
// its body in dribbles is timed out like an idle one.
constexpr size_t activePiece = 4096;

// What a reader returns when everything buffered is used up, also when the
// buffer itself is gone meanwhile (Buffer::shrink takes it as "all").
constexpr size_t everything = Buffer::npos;

// The most pieces one output call writes at once (chunk's four).
constexpr int maxPieces = 4;

// Signals that may interrupt one blocking write before it gives up.
constexpr int maxInterrupts = 100;

constexpr char cacheControl[] = "cache-control: no-cache, no-store, must-revalidate\r\n";

// Appends the URL encoding of `size` bytes: a blank becomes '+', letters,
// digits and "-._~" stay, everything else is '%' and two lower-case digits.
void urlencode(std::string& target, char const* data, size_t size)
{
    static char const digits[] = "0123456789abcdef";
    for (size_t i = 0; i < size; ++i) {
        auto byte = static_cast<unsigned char>(data[i]);
        if (byte == ' ') {
            target += '+';
        } else if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                   byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            target += static_cast<char>(byte);
        } else {
            target += '%';
            target += digits[byte >> 4];
            target += digits[byte & 15];
        }
    }
}

using Toolbox::Ascii::hexValue;

// Reads a chunk-size line of `length` bytes (without CR LF): hexadecimal
// digits, then optionally blanks and extensions behind ';', which are
// ignored. Throws std::runtime_error "invalid chunk size" for anything else
// and for a size that does not fit in 60 bits.
size_t chunkSize(char const* line, size_t length)
{
    size_t at = 0;
    size_t value = 0;
    for (; at < length && hexValue(line[at]) >= 0; ++at) {
        if ((value >> 56) != 0) throw std::runtime_error("invalid chunk size");
        value = value * 16 + static_cast<size_t>(hexValue(line[at]));
    }
    if (at == 0) throw std::runtime_error("invalid chunk size");
    while (at < length && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (at < length && line[at] != ';') throw std::runtime_error("invalid chunk size");
    return value;
}

} // namespace

Connection::Connection(Server* server, TcpSocket* listening, Httpd::Handler* handler, OpenSSL::SslContext* context)
    : Premature(server->loop(), listening, context != nullptr), _server(server), _handler(handler),
      _context(context), _lastActivity(server->loop()->now()), _idle(this, idleTime, 1.0)
{
    _state = context != nullptr ? Handshake : Waiting;
    _idle.start(server->loop()->loop());
    try {
        _handler->onConnected(this);
        if (_state != Closed && server->proxied(_peer.ip())) {
            // The header is read from the loop; TLS (if any) starts behind it.
            auto* reader = static_cast<ProxyHeaderReader::Handler*>(this);
            _proxy = std::make_unique<ProxyHeaderReader>(&_socket, proxyTimeout, reader);
            return;
        }
        startTls();
    } catch (std::runtime_error const& error) {
        Event::guard("HTTP handler", [&] { _handler->onError(this, error.what()); });
        throw;
    }
}

Connection::~Connection()
{
    join();
    _idle.stop();
    _proxy.reset();
    if (_server != nullptr) _server->forget(this);
}

double Connection::now() const
{
    if (_threadActive) return ev_time();
    return _socket.loop() != nullptr ? _socket.loop()->now() : static_cast<double>(time(nullptr));
}

void Connection::decrement()
{
    if (!_counted) return;
    _counted = false;
    if (_server != nullptr) _server->decrement();
}

void Connection::startTls()
{
    if (_context == nullptr || _state == Closed) return;
    // Started before the loop has read anything of the peer's: the bytes
    // behind a PROXY header are still in the kernel.
    if (!_socket.startTls(*_context, tlsTimeout, nullptr)) throw std::runtime_error("TLS could not start");
}

void Connection::drop()
{
    Event::Monitor alive(this);
    decrement();
    Event::guard("HTTP collector", [&] { abort(); });
    if (alive.valid()) delete this;
}

void Connection::abort()
{
    Collector* collector = std::exchange(_collector, nullptr);
    if (collector != nullptr) collector->onAborted(this);
}

// ---- output ----

void Connection::result(Features const& features, int status)
{
    result(features.major(), features.minor(), status);
}

void Connection::result(uint8_t major, uint8_t minor, int status)
{
    flush();
    // 1.x is answered in kind (2.0 and up as 1.0); 0.x as it came.
    int printedMajor = major != 0 ? 1 : 0;
    int printedMinor = major == 1 ? (minor != 0 ? 1 : 0) : minor;
    int length = std::snprintf(_output, outputSize, "HTTP/%d.%d %d %s\r\n", printedMajor, printedMinor, status,
                               Descriptions::get(status));
    _fill = length > 0 ? std::min(static_cast<size_t>(length), outputSize - 1) : 0;
    if (_server != nullptr) buffer(_server->fixedHeaders().data(), _server->fixedHeaders().size());
}

void Connection::headers(Features const& features)
{
    Timestamp stamp(static_cast<time_t>(now()));
    header("date", 4, stamp.text(), stamp.size());
    if (features.keepalive()) {
        static constexpr char lines[] = "connection: keep-alive\r\nkeep-alive: timeout=5\r\n";
        buffer(lines, sizeof(lines) - 1);
    }
}

void Connection::header(char const* line, size_t size)
{
    buffer(line, size);
    buffer("\r\n", 2);
}

void Connection::header(char const* name, size_t nameSize, char const* value, size_t valueSize)
{
    buffer(name, nameSize);
    buffer(": ", 2);
    buffer(value, valueSize);
    buffer("\r\n", 2);
}

void Connection::cookie(char const* name, size_t nameSize, char const* value, size_t valueSize,
                        char const* attributes, size_t attributesSize)
{
    std::string text;
    urlencode(text, name, nameSize);
    text += '=';
    urlencode(text, value, valueSize);
    if (attributes != nullptr && attributesSize > 0) {
        text += "; ";
        text.append(attributes, attributesSize);
    }
    header("set-cookie", 10, text.data(), text.size());
}

void Connection::buffer(char const* data, size_t size)
{
    if (size == 0) return;
    if (_fill + size > outputSize) flush();
    if (size > outputSize) {
        iovec piece{const_cast<char*>(data), size};
        send(&piece, 1);
        return;
    }
    std::memcpy(_output + _fill, data, size);
    _fill += size;
}

size_t Connection::send(iovec const* pieces, int count)
{
    if (!_threadActive) return _socket.write(pieces, count, true);
    // On a thread the socket blocks, so a short write means a signal or a
    // broken connection: the rest is tried again, and nothing is queued for
    // a loop that does not watch the socket (a queue would take every
    // later write without sending it).
    iovec rest[maxPieces];
    count = std::min(count, maxPieces);
    std::copy(pieces, pieces + count, rest);
    size_t total = 0;
    int first = 0;
    int interrupted = 0;
    while (first < count) {
        errno = 0;
        size_t sent = _socket.write(rest + first, count - first, false);
        if (sent == 0) {
            if (errno == EINTR && ++interrupted < maxInterrupts) continue;
            break;
        }
        total += sent;
        while (first < count && sent >= rest[first].iov_len) sent -= rest[first++].iov_len;
        if (first < count) {
            rest[first].iov_base = static_cast<char*>(rest[first].iov_base) + sent;
            rest[first].iov_len -= sent;
        }
    }
    return total;
}

void Connection::flush()
{
    if (_fill == 0) return;
    iovec piece{_output, _fill};
    send(&piece, 1);
    _fill = 0;
}

size_t Connection::write(char const* data, size_t size)
{
    // The pending bytes and the data leave in one call.
    iovec pieces[2] = {{_output, _fill}, {const_cast<char*>(data), size}};
    int first = _fill > 0 ? 0 : 1;
    int count = 2 - first - (size > 0 ? 0 : 1);
    size_t taken = count > 0 ? send(pieces + first, count) : 0;
    size_t pending = std::exchange(_fill, 0);
    return taken > pending ? taken - pending : 0;
}

void Connection::chunk(char const* data, size_t size)
{
    char line[32];
    int length = std::snprintf(line, sizeof(line), "%zx\r\n", size);
    // Pending bytes, size line, data and line end leave in one call.
    iovec pieces[4];
    int count = 0;
    if (_fill > 0) pieces[count++] = {_output, _fill};
    pieces[count++] = {line, static_cast<size_t>(length)};
    if (size > 0) pieces[count++] = {const_cast<char*>(data), size};
    pieces[count++] = {const_cast<char*>("\r\n"), 2};
    send(pieces, count);
    _fill = 0;
}

void Connection::response(Features const& features, int status)
{
    result(features, status);
    headers(features);
    static constexpr char lines[] = "content-length: 0\r\n";
    buffer(lines, sizeof(lines) - 1);
    buffer(cacheControl, sizeof(cacheControl) - 1);
    buffer("\r\n", 2);
    flush();
    finalize(features);
}

void Connection::response(Features const& features, int status, char const* type, char const* data, size_t size)
{
    result(features, status);
    headers(features);
    std::string length = std::to_string(size);
    header("content-length", 14, length.data(), length.size());
    header("content-type", 12, type, std::strlen(type));
    buffer(cacheControl, sizeof(cacheControl) - 1);
    buffer("\r\n", 2);
    write(data, size);
    finalize(features);
}

void Connection::close(Features const& features, int status, char const* message)
{
    close(features.major(), features.minor(), status, message);
}

void Connection::close(uint8_t major, uint8_t minor, int status, char const* message)
{
    result(major, minor, status);
    Timestamp stamp(time(nullptr));
    header("date", 4, stamp.text(), stamp.size());
    size_t size = std::strlen(message);
    std::string length = std::to_string(size);
    header("content-length", 14, length.data(), length.size());
    static constexpr char lines[] = "connection: close\r\n";
    buffer(lines, sizeof(lines) - 1);
    buffer(cacheControl, sizeof(cacheControl) - 1);
    buffer("\r\n", 2);
    write(message, size);
    close();
}

bool Connection::close()
{
    if (_threadActive) {
        _outcome = Close;
        return true;
    }
    _receiver = nullptr;
    return Premature::close();
}

void Connection::finalize(Features const& features)
{
    if (_threadActive) {
        _outcome = features.keepalive() ? KeptAlive : Finalized;
        return;
    }
    finish(features.keepalive());
}

void Connection::finish(bool keepalive)
{
    _lastActivity = now();
    _receiver = nullptr;
    switch (_state) {
    case Unexpected:
        // The peer sent more while this response was pending.
        close(1, 0, 400, "bad request");
        return;
    case Lost:
        delete this;
        return;
    case Closed:
        return;
    case ChunkSize:
    case ChunkData:
    case Body:
        // Answered before its body was read: the rest of the body would be
        // taken for the next request.
        if (!Premature::close()) _state = Waiting;
        return;
    default:
        break;
    }
    if (keepalive) {
        _state = Waiting;
        return;
    }
    if (!Premature::close()) _state = Waiting;
}

bool Connection::accept(Header const& header, Endpoint* endpoint)
{
    Event::Monitor alive(this);
    bool accepted = false;
    if (endpoint != nullptr && _state == Pending && !_threadActive && _server != nullptr && header.websocket()) {
        try {
            // The websocket owns itself from here on, with the socket and
            // this connection's place in the server's count.
            new WebSocket(_server, std::move(_socket), header, endpoint);
            accepted = true;
            _counted = false;
        } catch (std::exception const& error) {
            Event::guard("HTTP handler", [&] { _handler->onError(this, error.what()); });
        }
    }
    if (!alive.valid()) return accepted;
    decrement();
    Event::guard("HTTP collector", [&] { abort(); });
    if (alive.valid()) delete this;
    return accepted;
}

// ---- threads ----

bool Connection::thread(std::function<void()> const& work)
{
    if (_threadActive || _state != Pending || _server == nullptr) return false;
    auto* detached = new Detached(_server->loop(), [this] { rejoin(); });
    std::shared_ptr<Detached::Handoff> handoff = detached->handoff();
    _detached = detached;
    _outcome = Unanswered;
    _threadActive = true;
    _socket.detach();
    try {
        std::thread worker([this, work, handoff] {
            // Named by itself before its work starts: named from outside,
            // the work could run (and read its name) first.
            Toolbox::ThreadProperties().setName("httpd");
            bool failed = false;
            try {
                _socket.blocking(true);
                work();
            } catch (...) {
                Event::reportException("HTTP thread");
                failed = true;
            }
            try {
                _socket.blocking(false);
            } catch (...) {
                Event::reportException("HTTP thread");
                failed = true;
            }
            if (failed) _outcome = Close;
            handoff->finished();
        });
        worker.detach();
    } catch (std::exception const&) {
        // No thread: the connection stays with the loop as it was.
        _detached = nullptr;
        delete detached;
        return false;
    }
    return true;
}

bool Connection::filethread(Features const& features, std::string const& root, std::string const& path)
{
    return thread([this, features, root, path] {
        try {
            File(root, path).sendto(this, features, {});
        } catch (File::Error const& error) {
            close(features, error.status(), error.what());
        } catch (std::runtime_error const& error) {
            close(features, 404, error.what());
        }
    });
}

void Connection::rejoin()
{
    _detached = nullptr;
    _threadActive = false;
    _lastActivity = now();
    Outcome outcome = std::exchange(_outcome, Unanswered);
    _socket.resume();
    Event::Monitor alive(this);
    switch (outcome) {
    case Unanswered: return;
    case Close: close(); return;
    case Finalized: finish(false); break;
    case KeptAlive: finish(true); break;
    }
    // A request that came behind the answered one waits in the buffer.
    if (alive.valid() && _state == Waiting) _socket.report();
}

void Connection::join()
{
    Detached* detached = std::exchange(_detached, nullptr);
    if (detached == nullptr) return;
    if (_socket.fd() >= 0) ::shutdown(_socket.fd(), SHUT_RDWR);
    detached->handoff()->wait();
    detached->abandon();
    delete detached;
    _threadActive = false;
}

// ---- input ----

void Connection::onData(TcpSocket*, Buffer* buffer)
{
    Event::Monitor alive(this);
    Event::Monitor present(buffer);
    while (!buffer->empty()) {
        size_t used = 0;
        try {
            used = read(buffer);
        } catch (std::exception const& error) {
            // Malformed input or a failing collector: answered, not logged,
            // so that a hostile peer cannot flood the log.
            used = everything;
            if (alive.valid()) fail(error.what());
        } catch (...) {
            used = everything;
            Event::reportException("HTTP connection");
            if (alive.valid()) fail("unknown exception");
        }
        // The buffer goes with the socket; bytes already parsed are dropped
        // even when the connection itself is gone (its socket handed over).
        if (!present.valid()) return;
        if (used > 0) buffer->shrink(used);
        // A thread that took the connection owns it until it is done; what
        // it left in the buffer is offered again then.
        if (!alive.valid() || used == 0 || _threadActive) return;
    }
}

size_t Connection::read(Buffer* buffer)
{
    switch (_state) {
    case Handshake:
    case Waiting: return readHead(buffer);
    case ChunkSize: return readChunkSize(buffer);
    case ChunkData: return readChunkData(buffer);
    case Body: return readBody(buffer);
    case Closed: return everything;
    default: return readUnexpected(buffer);
    }
}

size_t Connection::readHead(Buffer* buffer)
{
    // Bytes searched before need not be searched again; the empty line may
    // straddle the old end by three bytes.
    size_t from = _scanned > 3 ? _scanned - 3 : 0;
    size_t end = buffer->find("\r\n\r\n", from, 4);
    size_t size = end == Buffer::npos ? buffer->size() : end + 4;
    if (size > maxHeadSize) {
        _scanned = 0;
        fail("request head too large");
        return everything;
    }
    if (end == Buffer::npos) {
        _scanned = buffer->size();
        return 0;
    }
    _scanned = 0;
    char* data = buffer->buffer(0, size);
    Event::Monitor alive(this);
    try {
        Header header(data, size);
        _lastActivity = now();
        dispatch(header);
    } catch (std::exception const& error) {
        if (alive.valid()) fail(error.what());
        return everything;
    }
    return size;
}

void Connection::dispatch(Header const& header)
{
    Event::Monitor alive(this);
    if (header.websocket()) {
        _state = Pending;
        _handler->onUpgrade(this, header);
        return;
    }
    switch (header.method().code()) {
    case Method::Get: {
        _state = Pending;
        Collector* receiver = _handler->onFetch(this, header);
        if (alive.valid()) receive(receiver);
        return;
    }
    case Method::Head: {
        _state = Pending;
        Collector* receiver = _handler->onHead(this, header);
        if (alive.valid()) receive(receiver);
        return;
    }
    default: break;
    }
    bool chunked = header.chunked();
    _remaining = chunked ? 0 : header.contentLength();
    _state = chunked ? ChunkSize : Body;
    Collector* collector = _handler->onHeader(this, header);
    if (!alive.valid()) return;
    if (collector == nullptr) {
        close(header.version().major(), header.version().minor(), 404, "");
        return;
    }
    _collector = collector;
    if (_state == Closed) return;
    if (header.expect100continue()) {
        result(header.version().major(), header.version().minor(), 100);
        buffer("\r\n", 2);
        flush();
    }
    if (!chunked && _remaining == 0) complete();
}

size_t Connection::readChunkSize(Buffer* buffer)
{
    size_t end = buffer->find("\r\n", 0, 2);
    if (end == Buffer::npos) {
        if (buffer->size() <= maxChunkLine) return 0;
        fail("invalid chunk size");
        return everything;
    }
    if (end == 0 || end > maxChunkLine) {
        fail("invalid chunk size");
        return everything;
    }
    size_t size = chunkSize(buffer->buffer(0, end), end);
    if (size > 0) {
        _remaining = size;
        _state = ChunkData;
        return end + 2;
    }
    // The last chunk; trailer lines, if any, up to the empty line are
    // skipped.
    size_t last = buffer->find("\r\n\r\n", end, 4);
    if (last == Buffer::npos) {
        if (buffer->size() - end <= maxHeadSize) return 0;
        fail("invalid chunk trailer");
        return everything;
    }
    complete();
    return last + 4;
}

size_t Connection::readChunkData(Buffer* buffer)
{
    if (_remaining == 0) {
        // The line end behind the chunk's data.
        if (buffer->size() < 2) return 0;
        char pair[2];
        buffer->copyto(pair, 0, 2);
        if (pair[0] != '\r' || pair[1] != '\n') {
            fail("invalid chunk");
            return everything;
        }
        _state = ChunkSize;
        return 2;
    }
    size_t size = std::min(_remaining, buffer->size());
    _remaining -= size;
    if (size > activePiece) _lastActivity = now();
    deliver(buffer, size, _collector);
    return size;
}

size_t Connection::readBody(Buffer* buffer)
{
    size_t size = std::min(_remaining, buffer->size());
    _remaining -= size;
    if (size > activePiece) _lastActivity = now();
    Event::Monitor alive(this);
    deliver(buffer, size, _collector);
    if (alive.valid() && _remaining == 0 && _state == Body && _collector != nullptr) complete();
    return size;
}

size_t Connection::readUnexpected(Buffer* buffer)
{
    if (_state != Lost) _state = Unexpected;
    if (_receiver != nullptr) deliver(buffer, buffer->size(), _receiver);
    return everything;
}

void Connection::deliver(Buffer* buffer, size_t size, Collector* collector)
{
    if (collector == nullptr) return;
    Event::Monitor alive(this);
    int const state = _state;
    size_t offset = 0;
    while (offset < size) {
        iovec pieces[16];
        size_t count = buffer->copyto(pieces, 16, offset, size - offset);
        if (count == 0) return;
        for (size_t i = 0; i < count; ++i) {
            collector->onData(this, static_cast<char const*>(pieces[i].iov_base), pieces[i].iov_len);
            // A collector that answered (507) or closed gets no more.
            if (!alive.valid() || _state != state) return;
            offset += pieces[i].iov_len;
        }
    }
}

void Connection::complete()
{
    _state = Pending;
    Collector* collector = std::exchange(_collector, nullptr);
    Event::Monitor alive(this);
    Collector* receiver = collector->onCompleted(this);
    if (alive.valid()) receive(receiver);
}

void Connection::receive(Collector* receiver)
{
    if (receiver == nullptr) return;
    if (_state == Pending || _state == Unexpected || _state == Lost) {
        _receiver = receiver;
        return;
    }
    // Answered already: nothing is left to receive.
    receiver->onAborted(this);
}

void Connection::fail(char const* message)
{
    Event::Monitor alive(this);
    Event::guard("HTTP handler", [&] { _handler->onError(this, message); });
    if (!alive.valid()) return;
    Event::guard("HTTP collector", [&] { abort(); });
    if (!alive.valid() || _state == Closed || _state == Lost) return;
    close(1, 0, 400, "bad request");
}

// ---- events ----

void Connection::onClosed(TcpSocket*)
{
    Event::Monitor alive(this);
    decrement();
    Event::guard("HTTP collector", [&] { abort(); });
    if (alive.valid()) delete this;
}

void Connection::onLost(TcpSocket*)
{
    Event::Monitor alive(this);
    decrement();
    if (_state == Pending || _state == Unexpected || _state == Lost) {
        _state = Lost;
        Collector* receiver = std::exchange(_receiver, nullptr);
        // Without a receiver the connection waits for its response, whose
        // finalize or close deletes it.
        if (receiver == nullptr) return;
        Event::guard("HTTP collector", [&] {
            Collector* next = receiver->onCompleted(this);
            if (next != nullptr) next->onAborted(this);
        });
        if (alive.valid()) delete this;
        return;
    }
    Event::guard("HTTP collector", [&] { abort(); });
    if (alive.valid()) delete this;
}

void Connection::onSecured(TcpSocket*)
{
    if (_state == Handshake) _state = Waiting;
}

void Connection::onExpired()
{
    if (_state >= Closed || _threadActive) return;
    if (now() - _lastActivity < idleTime) return;
    if (_state == Handshake) {
        drop();
        return;
    }
    Event::Monitor alive(this);
    Event::guard("HTTP connection", [&] { close(1, 0, 408, "connection timeout"); },
                 [&](char const*) {
                     if (alive.valid()) Premature::close();
                 });
}

void Connection::onReceived(ProxyHeaderReader*, TcpSocket*, ProxyHeader const& header)
{
    Event::Monitor alive(this);
    Event::guard(
        "HTTP connection",
        [&] {
            _handler->onProxied(this, header);
            if (!alive.valid()) return;
            if (header.command() == ProxyHeader::proxy) {
                _local = Network::SocketAddress(header);
                _peer = Network::PeerAddress(header);
            }
            if (header.secure()) _secure = true;
            startTls();
        },
        [&](char const* text) {
            if (!alive.valid()) return;
            Event::guard("HTTP handler", [&] { _handler->onError(this, text); });
            if (alive.valid()) drop();
        });
}

void Connection::onFailed(ProxyHeaderReader*, TcpSocket*, char const* message)
{
    Event::Monitor alive(this);
    Event::guard("HTTP handler", [&] { _handler->onError(this, message); });
    if (alive.valid()) drop();
}

} // namespace Quillmere::Httpd
