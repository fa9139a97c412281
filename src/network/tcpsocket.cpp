/*
 * Drives one TCP endpoint as a descriptor, a state and one watcher that is replaced as the
 * connection moves on. A connect watcher hands over to an active one, which startTls replaces with
 * a TLS one; a listening socket has its own kind. User calls such as write, close and wait go down
 * to the current watcher, and events come back through the report functions to the handler.
 * Reports that end a connection release the descriptor first, so the handler finds an idle socket
 * it can reconnect or destroy.
 */
#include "network/tcpsocket.h"

#include "dnslib/ip.h"
#include "event/failure.h"
#include "event/loop.h"
#include "network/tcpactivewatcher.h"
#include "network/tcpconnectwatcher.h"
#include "network/tcplistenwatcher.h"
#include "network/sslcontext.h"
#include "network/tcpsslwatcher.h"
#include "openssl/sslcontext.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace Quillmere::Network {

namespace {

// A socket address for `address` and `port` (host order), IPv6 or IPv4 by
// the address's version.
socklen_t fill(sockaddr_storage& storage, DNS::Ip const& address, uint16_t port)
{
    storage = sockaddr_storage{};
    if (address.version() == 6) {
        auto* target = reinterpret_cast<sockaddr_in6*>(&storage);
        target->sin6_family = AF_INET6;
        // Ports go out in network order: 443 (0x01BB) is stored as the bytes 01 BB.
        target->sin6_port = htons(port);
        std::memcpy(&target->sin6_addr, address.data(), 16);
        return sizeof(sockaddr_in6);
    }
    auto* target = reinterpret_cast<sockaddr_in*>(&storage);
    target->sin_family = AF_INET;
    target->sin_port = htons(port);
    if (address.version() == 4) std::memcpy(&target->sin_addr, address.data(), 4);
    return sizeof(sockaddr_in);
}

// Whether an address is the any address of its version (0.0.0.0 or ::).
bool wildcard(DNS::Ip const& address)
{
    // Without this test an address with no bytes would pass the loop below and count as the any
    // address.
    if (address.version() != 4 && address.version() != 6) return false;
    for (size_t i = 0; i < address.size(); ++i) {
        if (address.data()[i] != 0) return false;
    }
    return true;
}

// Built on the first call and kept until the program ends, so listen can hold a pointer to the
// result.
DNS::Ip const& any4()
{
    static DNS::Ip const address("0.0.0.0");
    return address;
}

DNS::Ip const& any6()
{
    static DNS::Ip const address("::");
    return address;
}

// Runs `step` and gives back the errno it left, so that cleaning up after a
// failure does not hide why it failed.
template <typename Step>
void keepErrno(Step step)
{
    int saved = errno;
    step();
    errno = saved;
}

} // namespace

// Without a loop, connect and listen refuse until attach supplies one.
TcpSocket::TcpSocket(TcpHandler* handler) : _handler(handler) {}

TcpSocket::TcpSocket(Event::Loop* loop, TcpHandler* handler) : _handler(handler), _loop(loop) {}

TcpSocket::TcpSocket(Event::Loop* loop, TcpSocket* listening, TcpHandler* handler)
    : _handler(handler), _loop(loop)
{
    // Both flags are set by the call itself, because on Linux an accepted descriptor does not
    // inherit O_NONBLOCK from the listening one.
    int fd = ::accept4(listening->_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) throw std::runtime_error(std::strerror(errno));
    accepted(fd);
}

// The connection is taken now, but its watching starts only with attach.
TcpSocket::TcpSocket(TcpSocket* listening, TcpHandler* handler) : TcpSocket(nullptr, listening, handler) {}

TcpSocket::TcpSocket(TcpSocket&& other)
    : _fd(other._fd), _state(other._state), _handler(other._handler), _loop(other._loop),
      _watcher(std::move(other._watcher)), _connectError(other._connectError)
{
    // The watcher reports through its pointer to the socket, which would otherwise still name the
    // old object.
    if (_watcher) _watcher->socket(this);
    // The destructor of `other` calls disconnect, which would close the descriptor now held here.
    other._fd = -1;
    other._state = Idle;
    // Comes last, so the handler sees both sockets in their final state.
    if (_handler != nullptr) _handler->onMoved(&other, this);
}

TcpSocket& TcpSocket::operator=(TcpSocket&& other)
{
    // Moving onto itself would otherwise disconnect the very connection it should keep.
    if (this == &other) return *this;
    disconnect();
    _fd = other._fd;
    _state = other._state;
    _handler = other._handler;
    _loop = other._loop;
    _watcher = std::move(other._watcher);
    _connectError = other._connectError;
    if (_watcher) _watcher->socket(this);
    other._fd = -1;
    other._state = Idle;
    return *this;
}

TcpSocket::~TcpSocket()
{
    disconnect();
}

// REQUIRES: no descriptor is held. The descriptor is stored before the watcher is built, since the
// watcher reads it from the socket.
void TcpSocket::accepted(int fd)
{
    _fd = fd;
    _state = Connected;
    _watcher = std::make_unique<TcpActiveWatcher>(_loop, this, nullptr);
}

bool TcpSocket::createSocket(int version)
{
    if (_fd >= 0) return false;
    // No system call has failed here, so errno is set by hand for unstarted() to record.
    if (version == 0) {
        errno = EAFNOSUPPORT;
        return false;
    }
    _fd = ::socket(version == 6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (_fd < 0) return false;
    // Keepalive probes let the kernel notice a vanished peer on an idle connection. The result is
    // not checked, so a refusal does not stop the connect.
    int on = 1;
    ::setsockopt(_fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
    return true;
}

// Writes both options even when off, and stops at the first one the kernel refuses.
bool TcpSocket::reusable(bool reuseaddr, bool reuseport)
{
    int value = reuseaddr ? 1 : 0;
    if (::setsockopt(_fd, SOL_SOCKET, SO_REUSEADDR, &value, sizeof(value)) != 0) return false;
    value = reuseport ? 1 : 0;
    return ::setsockopt(_fd, SOL_SOCKET, SO_REUSEPORT, &value, sizeof(value)) == 0;
}

bool TcpSocket::bind(DNS::Ip const& address, uint16_t port)
{
    sockaddr_storage storage;
    socklen_t length = fill(storage, address, port);
    return ::bind(_fd, reinterpret_cast<sockaddr const*>(&storage), length) == 0;
}

bool TcpSocket::createConnection(DNS::Ip const& address, uint16_t port, double timeout)
{
    sockaddr_storage storage;
    socklen_t length = fill(storage, address, port);
    int result = ::connect(_fd, reinterpret_cast<sockaddr const*>(&storage), length);
    // EINPROGRESS is the normal answer of a non-blocking connect; the outcome shows later as
    // writability. Any other error ends the attempt with no watcher made and errno left for the
    // caller.
    if (result != 0 && errno != EINPROGRESS) return false;
    // Connected at once: the watcher still reports from the next loop turn.
    if (result == 0) timeout = 0.0;
    _connectError = 0;
    // If the zero timer fires before writability is seen, the watcher asks connected() and still
    // reports success.
    _watcher = std::make_unique<TcpConnectWatcher>(_loop, this, timeout);
    return true;
}

// True means only that the connect has started; the outcome comes through the handler. False means
// no report will follow.
bool TcpSocket::connect(DNS::Ip const& address, uint16_t port, double timeout)
{
    if (_state != Idle || _fd >= 0 || _loop == nullptr) return false;
    for (int attempt = 0;; ++attempt) {
        // No bind: connect gives an unbound socket the route's own source
        // address and a free port, which is all that binding to the any
        // address with port 0 would give, without the bind's search for a
        // port and the address-reuse options that only a bind reads.
        if (!createSocket(address.version())) return unstarted();
        _state = Connecting;
        if (createConnection(address, port, timeout)) return true;
        // Closing can change errno, so it is saved around disconnect. The disconnect also resets
        // _fd, without which the next createSocket would refuse.
        int error = errno;
        disconnect();
        errno = error;
        // Another descriptor may get another local port; but not forever.
        if (error != EADDRINUSE && error != EADDRNOTAVAIL) return unstarted();
        // The count starts at 0, so a limit of 3 would allow four connects: attempts 0, 1, 2 and
        // 3.
        if (attempt >= maxAddressRetries) return unstarted();
    }
}

bool TcpSocket::connect(DNS::Ip const& local, uint16_t localport, DNS::Ip const& remote, uint16_t port, double timeout)
{
    if (_state != Idle || _fd >= 0 || _loop == nullptr) return false;
    // One socket has one address family, so an IPv4 local address cannot reach an IPv6 remote one.
    if (local.version() != remote.version()) {
        errno = EAFNOSUPPORT;
        return unstarted();
    }
    // The any address with any port asks for nothing a bind would give:
    // the socket connects unbound (once, as with any local port 0).
    if (localport == 0 && wildcard(local)) {
        if (!createSocket(remote.version())) return unstarted();
        _state = Connecting;
        if (createConnection(remote, port, timeout)) return true;
        keepErrno([this] { disconnect(); });
        return unstarted();
    }
    for (int attempt = 0;; ++attempt) {
        if (!createSocket(local.version())) return unstarted();
        // Address reuse lets a fixed local port be bound while earlier connections from it are
        // still in TIME_WAIT.
        reusable(true, false);
        // A local address without a port: the port is chosen at connect,
        // where the pair of endpoints is known, instead of reserving one of
        // the ephemeral ports for this address alone at bind. A kernel
        // without the option binds as before.
        if (localport == 0) {
            int const on = 1;
            ::setsockopt(_fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof(on));
        }
        // A failed bind is final, even with EADDRINUSE; only a failed connect is tried again.
        if (!bind(local, localport)) {
            keepErrno([this] { disconnect(); });
            return unstarted();
        }
        _state = Connecting;
        if (createConnection(remote, port, timeout)) return true;
        int error = errno;
        disconnect();
        errno = error;
        if (localport == 0) return unstarted();
        // A fixed local port may be free again in a moment; but not forever.
        if (error != EADDRINUSE && error != EADDRNOTAVAIL) return unstarted();
        if (attempt >= maxAddressRetries) return unstarted();
    }
}

// Call it before anything else can change errno; the false it returns is passed straight on by
// connect.
bool TcpSocket::unstarted()
{
    _connectError = errno;
    return false;
}

bool TcpSocket::connect(DNS::Ip const& local, DNS::Ip const& remote, uint16_t port, double timeout)
{
    return connect(local, 0, remote, port, timeout);
}

bool TcpSocket::listen(DNS::Ip const& address, uint16_t port, bool reuseport)
{
    if (_state != Idle || _fd >= 0 || _loop == nullptr) return false;
    DNS::Ip const* local = &address;
    // An address without a version asks for any address: IPv4 first, IPv6 only when no IPv4 socket
    // can be created. A failed bind does not lead to the second choice.
    if (address.version() == 0) {
        if (createSocket(4)) local = &any4();
        else if (createSocket(6)) local = &any6();
        else return false;
    } else if (!createSocket(address.version())) {
        return false;
    }
    reusable(true, reuseport);
    _state = Listening;
    // On failure errno still tells the caller why; _connectError is not set for listening.
    if (!bind(*local, port) || ::listen(_fd, SOMAXCONN) != 0) {
        keepErrno([this] { disconnect(); });
        return false;
    }
    _watcher = std::make_unique<TcpListenWatcher>(_loop, this);
    return true;
}

bool TcpSocket::listen(uint16_t port, bool reuseport)
{
    return listen(any4(), port, reuseport);
}

// With port 0 the kernel picks a free port.
bool TcpSocket::listen()
{
    return listen(0, false);
}

// Does the same as the accepting constructor, but answers false where that one throws.
bool TcpSocket::accept(TcpSocket const& listening)
{
    if (_state != Idle || _fd >= 0) return false;
    int fd = ::accept4(listening._fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return false;
    accepted(fd);
    return true;
}

size_t TcpSocket::write(char const* data, size_t size, bool buffer)
{
    return _watcher ? _watcher->write(data, size, buffer) : 0;
}

size_t TcpSocket::write(iovec const* vector, int count, bool buffer)
{
    // The cast below would turn a count of -1 into the largest size_t, so counts below 1 stop
    // here.
    if (!_watcher || count <= 0) return 0;
    return _watcher->write(vector, static_cast<size_t>(count), buffer);
}

size_t TcpSocket::buffer(char const* data, size_t size)
{
    return _watcher ? _watcher->buffer(data, size) : 0;
}

// A listening socket is closed at once and without a report. For a connecting or connected one the
// watcher finishes the close and onClosed follows from the loop.
bool TcpSocket::close()
{
    if (_state == Idle) return false;
    if (_state == Listening) return disconnect();
    return _watcher ? _watcher->close() : false;
}

// Calls no handler and may be repeated. It often runs inside a report made by the watcher it
// destroys, so that watcher must not touch its members afterwards.
bool TcpSocket::disconnect()
{
    if (_fd < 0) return true;
    // The watcher goes first: it still watches the descriptor.
    _watcher.reset();
    ::close(_fd);
    // No descriptor and the Idle state are what connect, listen and accept require, so the socket
    // can be used again from here.
    _fd = -1;
    _state = Idle;
    return true;
}

// _loop is kept, so resume() can start the same watcher again.
bool TcpSocket::detach()
{
    return _watcher ? _watcher->detach() : false;
}

bool TcpSocket::attach(Event::Loop* loop)
{
    // Stored even without a watcher: later connects, listens and TLS starts use this loop.
    _loop = loop;
    if (_watcher) _watcher->attach(loop);
    return true;
}

bool TcpSocket::resume()
{
    if (_watcher) _watcher->attach(_loop);
    return true;
}

void TcpSocket::blocking(bool on)
{
    // An idle socket has descriptor -1, so this fails and the function throws.
    int flags = ::fcntl(_fd, F_GETFL);
    if (flags < 0) throw std::runtime_error(std::strerror(errno));
    bool nonblocking = (flags & O_NONBLOCK) != 0;
    if (on && nonblocking) {
        ::fcntl(_fd, F_SETFL, flags & ~O_NONBLOCK);
        // The descriptor is already blocking here, so a send made by flush waits for room instead
        // of failing with EAGAIN.
        if (_watcher) _watcher->flush();
    } else if (!on && !nonblocking) {
        ::fcntl(_fd, F_SETFL, flags | O_NONBLOCK);
    }
}

bool TcpSocket::wait()
{
    return _watcher ? _watcher->wait() : false;
}

void TcpSocket::report()
{
    if (_watcher) _watcher->report();
}

bool TcpSocket::nodelay() const
{
    if (_fd < 0) return false;
    int value = 0;
    socklen_t length = sizeof(value);
    if (::getsockopt(_fd, IPPROTO_TCP, TCP_NODELAY, &value, &length) != 0) return false;
    return value != 0;
}

void TcpSocket::setNodelay(bool on)
{
    // Nothing is remembered for a later descriptor; set the option again after a reconnect.
    if (_fd < 0) return;
    int value = on ? 1 : 0;
    ::setsockopt(_fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value));
}

bool TcpSocket::silent() const
{
    if (_state != Connected || _fd < 0) return false;
    char byte;
    // Peeks so that a waiting byte stays for the watcher. A result of 1 means data, 0 means the
    // peer has closed, and only "would block" means an open, quiet connection. MSG_DONTWAIT keeps
    // this from waiting on a blocking descriptor.
    ssize_t const got = ::recv(_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

int TcpSocket::error() const
{
    int value = 0;
    socklen_t length = sizeof(value);
    // Reading SO_ERROR also clears it in the kernel, so a second call can return 0; keep the value
    // if it is needed again.
    if (::getsockopt(_fd, SOL_SOCKET, SO_ERROR, &value, &length) != 0) return errno;
    return value;
}

bool TcpSocket::connected() const
{
    if (_state == Connected) return true;
    if (_state != Connecting) return false;
    // A connect still under way shows no error either, so getpeername must decide: it fails until
    // there is a peer.
    if (error() != 0) return false;
    sockaddr_storage storage;
    socklen_t length = sizeof(storage);
    return ::getpeername(_fd, reinterpret_cast<sockaddr*>(&storage), &length) == 0;
}

bool TcpSocket::startTlsChecks(OpenSSL::SslContext const& context) const
{
    return _state == Connected && _watcher && _watcher->tlsStartable() && context.context() != nullptr;
}

// Takes a finished watcher, so a constructor that throws leaves the plain one in place. The
// assignment destroys the plain watcher together with its receive buffer.
bool TcpSocket::install(std::unique_ptr<TcpSslWatcher> watcher)
{
    _tlsError.clear();
    _tlsTimedOut = false;
    _watcher = std::move(watcher);
    return true;
}

bool TcpSocket::startTls(OpenSSL::SslContext const& context, double timeout, char const* hostname)
{
    if (!startTlsChecks(context)) return false;
    try {
        return install(std::make_unique<TcpSslWatcher>(_loop, this, context, timeout, hostname));
    } catch (std::exception const&) {
        return false;
    }
}

bool TcpSocket::startTls(OpenSSL::SslContext const& context, double timeout, Dns::TlsaRecords const& records,
                         char const* hostname, char const* basedomain)
{
    if (!startTlsChecks(context)) return false;
    try {
        return install(std::make_unique<TcpSslWatcher>(_loop, this, context, timeout, records, hostname, basedomain));
    } catch (std::exception const&) {
        return false;
    }
}

bool TcpSocket::startTls(double timeout, char const* hostname)
{
    // Getting the default context is inside the try as well, so a failure there also becomes
    // false.
    try {
        return startTls(sslContext(), timeout, hostname);
    } catch (std::exception const&) {
        return false;
    }
}

bool TcpSocket::tlsStartable() const
{
    try {
        return startTlsChecks(sslContext());
    } catch (std::exception const&) {
        return false;
    }
}

ssl_st* TcpSocket::ssl() const
{
    // The cast gives null for a plain watcher and for no watcher at all.
    auto const* tls = dynamic_cast<TcpSslWatcher const*>(_watcher.get());
    return tls != nullptr ? tls->ssl() : nullptr;
}

void TcpSocket::reportSuccess(TcpConnectWatcher* watcher)
{
    // The new watcher takes over the bytes queued while connecting; replacing
    // the old one destroys it.
    auto active = std::make_unique<TcpActiveWatcher>(_loop, this, watcher);
    // `active` is empty after the move below, so the plain pointer is kept for the monitor and for
    // reportLost.
    TcpActiveWatcher* current = active.get();
    _state = Connected;
    _watcher = std::move(active);
    if (_handler == nullptr) return;
    // The caller (the connect watcher) is gone by now, so the handler's
    // failure is contained here (event/failure.h): the new connection, when
    // it still exists, is dropped and reported lost.
    Event::Monitor alive(current);
    Event::guard("TCP connection", [&] { _handler->onConnected(this); }, [&](char const*) {
        // The handler may have closed or destroyed the socket, or replaced the watcher by starting
        // TLS. The monitor is then invalid and `this` is not touched.
        if (alive.valid()) reportLost(current);
    });
}

void TcpSocket::reportFailure(TcpConnectWatcher*, int error)
{
    // Set before the handler runs, so that it can ask for the reason. The connect watcher passes 0
    // when an exception, not a socket error, ended the connect.
    _connectError = error;
    disconnect();
    if (_handler != nullptr) _handler->onFailure(this);
}

void TcpSocket::reportTimeout(TcpConnectWatcher*)
{
    disconnect();
    if (_handler != nullptr) _handler->onTimeout(this);
}

void TcpSocket::reportConnect(TcpListenWatcher*)
{
    // Without a handler the connection stays pending, and the watcher reports it again.
    if (_handler != nullptr) _handler->onConnect(this);
}

void TcpSocket::reportLost(TcpActiveWatcher*)
{
    disconnect();
    // The handler may destroy this socket, so nothing may follow the call; the same holds for the
    // other reports that end with one.
    if (_handler != nullptr) _handler->onLost(this);
}

void TcpSocket::reportClosed(TcpWatcher*)
{
    // Serves both a connect given up by close() and the end of an established connection's orderly
    // close.
    disconnect();
    if (_handler != nullptr) _handler->onClosed(this);
}

void TcpSocket::reportSecured(TcpSslWatcher*)
{
    if (_handler != nullptr) _handler->onSecured(this);
}

void TcpSocket::reportData(TcpActiveWatcher*, Buffer* buffer)
{
    if (_handler != nullptr) _handler->onData(this, buffer);
}

void TcpSocket::reportWritable(TcpActiveWatcher*)
{
    if (_handler != nullptr) _handler->onWritable(this);
}

} // namespace Quillmere::Network
