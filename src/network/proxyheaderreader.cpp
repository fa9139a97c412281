#include "network/proxyheaderreader.h"

#include "event/loop.h"
#include "network/proxyheader.h"
#include "network/tcpsocket.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <unistd.h>

namespace Quillmere::Network {

namespace {

// What a failure means depends on the part of the header it cut short.
enum Part { fixedPart, blockPart, valuePart };

Part partOf(std::string const& bytes)
{
    if (bytes.size() < ProxyHeader::fixedSize) return fixedPart;
    auto family = static_cast<unsigned char>(bytes[13]) >> 4;
    if (bytes.size() < ProxyHeader::fixedSize + ProxyHeader::blockSize(family)) return blockPart;
    return valuePart;
}

char const* const valueFailure = "Haproxy value vector was malformed or incomplete";

// The text for the end of the stream within the header.
char const* endText(std::string const& bytes)
{
    switch (partOf(bytes)) {
    case fixedPart: return "HAProxy header is not available";
    case blockPart: return "HAProxy header was not available";
    default: return valueFailure;
    }
}

// The text for a failed read or an expired time.
std::string errorText(std::string const& bytes, int error)
{
    return partOf(bytes) == valuePart ? valueFailure : std::strerror(error);
}

} // namespace

ProxyHeaderReader::ProxyHeaderReader(TcpSocket* socket, double timeout, Handler* handler)
    : _socket(socket), _handler(handler), _io(this, socket->fd(), EV_READ), _timer(this, timeout),
      _needed(ProxyHeader::fixedSize)
{
    if (socket->state() != TcpSocket::Connected || socket->fd() < 0 || socket->loop() == nullptr) {
        throw std::runtime_error("socket should be connected");
    }
    _bytes.reserve(ProxyHeader::fixedSize + ProxyHeader::blockSize(ProxyHeader::ipv6));
    // From here on only this reader takes bytes from the descriptor.
    socket->detach();
    _io.start(socket->loop()->loop());
    _timer.start(socket->loop()->loop());
}

ProxyHeaderReader::~ProxyHeaderReader()
{
    if (_reading) release();
}

void ProxyHeaderReader::release()
{
    _io.stop();
    _timer.stop();
    _socket->resume();
}

ProxyHeaderReader::Outcome ProxyHeaderReader::step(int fd)
{
    while (_bytes.size() < _needed) {
        size_t have = _bytes.size();
        // Only the missing bytes are asked for: what follows the header
        // stays in the kernel.
        _bytes.resize(_needed);
        ssize_t got = ::read(fd, _bytes.data() + have, _needed - have);
        _bytes.resize(have + static_cast<size_t>(got > 0 ? got : 0));
        if (got > 0) {
            _needed = ProxyHeader::measure(_bytes.data(), _bytes.size());
            continue;
        }
        if (got == 0) {
            _error = endText(_bytes);
            return failed;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return waiting;
        _error = errorText(_bytes, errno);
        return failed;
    }
    _header.emplace(_bytes.data(), _bytes.size());
    return complete;
}

void ProxyHeaderReader::onReadable(int fd)
{
    Outcome outcome;
    try {
        outcome = step(fd);
    } catch (std::exception const& failure) {
        _error = failure.what();
        outcome = failed;
    }
    if (outcome != waiting) report(outcome);
}

void ProxyHeaderReader::onExpired()
{
    if (!_reading) return;
    try {
        _error = errorText(_bytes, ETIMEDOUT);
    } catch (std::exception const&) {
        _error.clear();
    }
    report(failed);
}

void ProxyHeaderReader::report(Outcome outcome)
{
    release();
    _reading = false;
    // The handler may destroy this reader: what it is told lives on the stack.
    TcpSocket* socket = _socket;
    Handler* handler = _handler;
    if (outcome == complete) {
        ProxyHeader header(std::move(*_header));
        _header.reset();
        handler->onReceived(this, socket, header);
        return;
    }
    std::string message;
    message.swap(_error);
    handler->onFailed(this, socket, message.empty() ? "Haproxy header could not be read" : message.c_str());
}

} // namespace Quillmere::Network
