#include "network/httpproxyhandshake.h"

#include "network/buffer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace Quillmere::Network {

namespace {

// "address:port", with an IPv6 address in brackets.
std::string authority(DNS::Ip const& target, unsigned long port)
{
    char text[INET6_ADDRSTRLEN] = {};
    int family = target.version() == 6 ? AF_INET6 : target.version() == 4 ? AF_INET : AF_UNSPEC;
    if (family == AF_UNSPEC) errno = EAFNOSUPPORT;
    if (family == AF_UNSPEC || ::inet_ntop(family, target.data(), text, sizeof text) == nullptr) {
        throw std::runtime_error(std::strerror(errno));
    }
    std::string result = family == AF_INET6 ? "[" + std::string(text) + "]" : std::string(text);
    return result + ":" + std::to_string(port & 0xffff);
}

} // namespace

HttpProxyHandshake::HttpProxyHandshake(TcpSocket* socket, DNS::Ip const& target, unsigned long port,
                                       HttpProxyHandler* handler)
    : TcpHandshake(socket), _handler(handler), _target(target), _port(port)
{
    // Thrown here the base gives the socket back.
    std::string where = authority(target, port);
    // HTTP/1.1 asks for a Host line in every request, CONNECT included.
    std::string request = "CONNECT " + where + " HTTP/1.1\r\nHost: " + where + "\r\n\r\n";
    send(request.data(), request.size());
}

int HttpProxyHandshake::status() const
{
    if (!_complete || _reply.size() < 16 || _reply.compare(0, 7, "HTTP/1.") != 0) return 0;
    size_t at = 9;
    while (at < _reply.size() && (_reply[at] == ' ' || _reply[at] == '\t')) ++at;
    int value = 0;
    // Four digits are more than any status has; more cannot be one.
    for (size_t digits = 0; at < _reply.size() && _reply[at] >= '0' && _reply[at] <= '9'; ++at, ++digits) {
        if (digits == 4) return 0;
        value = value * 10 + (_reply[at] - '0');
    }
    return value;
}

void HttpProxyHandshake::onData(TcpSocket*, Buffer* buffer)
{
    bool ended = false;
    try {
        // The empty line may straddle what was searched before.
        size_t from = _searched > 3 ? _searched - 3 : 0;
        size_t found = buffer->find("\r\n\r\n", from, 4);
        if (found == Buffer::npos) {
            _searched = buffer->size();
            if (_searched <= maxReplySize) return;
            _error = "proxy reply too long";
        } else if (found + 4 > maxReplySize) {
            _error = "proxy reply too long";
        } else {
            _reply.resize(found + 4);
            buffer->copyto(_reply.data(), 0, _reply.size());
            buffer->shrink(_reply.size());
            _complete = true;
            ended = true;
        }
    } catch (std::exception const& failure) {
        _error = failure.what();
    }
    // Reports happen outside the try: what the handler throws is its own.
    if (!ended) return finish(buffer, false, false);
    int code = status();
    finish(buffer, code >= 200 && code <= 299, true);
}

void HttpProxyHandshake::reportSuccess()
{
    if (_handler != nullptr) _handler->onCompleted(this, _reply);
}

void HttpProxyHandshake::reportFailure()
{
    if (_handler != nullptr) _handler->onFailed(this);
}

} // namespace Quillmere::Network
