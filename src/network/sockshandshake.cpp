/*
 * Runs the client side of a SOCKS 5 connect as a small state machine driven by arriving data. The
 * constructor sends the greeting, and onData then calls consume, which resumes from _method and
 * _expected, since a message may arrive in pieces. The request goes out only once the method
 * choice is accepted. onData passes the verdict to finish outside its try block.
 */
#include "network/sockshandshake.h"

#include "network/buffer.h"

#include <cstring>
#include <stdexcept>

namespace Quillmere::Network {

namespace {

constexpr unsigned char greeting[3] = {0x05, 0x01, 0x00};

// The whole reply's length by its address type, once the bytes that tell
// are in: 0 while they are not, npos for an unknown type.
size_t replyLength(unsigned char const* head, size_t held)
{
    if (held < 4) return 0;
    switch (head[3]) {
    case 1: return 10;
    case 4: return 22;
    // The 7 are 4 head bytes, the length octet and 2 port bytes: an 11-byte name makes 18, and the
    // longest, 255, makes 262, which just fills SocksReply.
    case 3: return held < 5 ? 0 : 7 + static_cast<size_t>(head[4]);
    default: return Buffer::npos;
    }
}

} // namespace

uint16_t SocksReply::port() const
{
    if (_size < 6) return 0;
    // The port is the last two bytes whatever the address type, so it is read from the end.
    return static_cast<uint16_t>((_bytes[_size - 2] << 8) | _bytes[_size - 1]);
}

SocksHandshake::SocksHandshake(TcpSocket* socket, DNS::Ip const& target, unsigned long port, SocksHandler* handler)
    : TcpHandshake(socket), _handler(handler), _target(target), _port(port)
{
    // Thrown here the base gives the socket back.
    if (target.version() != 4 && target.version() != 6) throw std::runtime_error("unsupported ip version");
    send(reinterpret_cast<char const*>(greeting), sizeof greeting);
}

void SocksHandshake::sendRequest()
{
    // Sized for the IPv6 form, 4 + 16 + 2 bytes; an IPv4 request uses 10 of them.
    unsigned char request[22] = {0x05, 0x01, 0x00};
    size_t size = 4;
    request[3] = _target.version() == 4 ? 0x01 : 0x04;
    std::memcpy(request + size, _target.data(), _target.size());
    size += _target.size();
    request[size++] = static_cast<unsigned char>((_port >> 8) & 0xff);
    request[size++] = static_cast<unsigned char>(_port & 0xff);
    send(reinterpret_cast<char const*>(request), size);
}

void SocksHandshake::onData(TcpSocket*, Buffer* buffer)
{
    Step step;
    try {
        step = consume(buffer);
    } catch (std::exception const& failure) {
        _error = failure.what();
        step = refused;
    }
    // Reports happen outside the try: what the handler throws is its own.
    if (step == refused) finish(buffer, false, false);
    else if (step == replied) finish(buffer, _reply.version() == 5 && _reply.code() == 0, true);
}

SocksHandshake::Step SocksHandshake::consume(Buffer* buffer)
{
    if (_method < 0) {
        if (buffer->size() < 2) return waiting;
        unsigned char choice[2];
        buffer->copyto(reinterpret_cast<char*>(choice), 0, 2);
        buffer->shrink(2);
        // Stored before the version check, so method() reports the octet even when the choice is
        // refused.
        _method = choice[1];
        if (choice[0] != 5) {
            _error = "unknown SOCKS protocol version";
            return refused;
        }
        // 255: nothing offered was acceptable; any other method is one we
        // cannot speak. method() tells which.
        if (_method != 0) return refused;
        sendRequest();
    }
    if (_expected == 0) {
        unsigned char head[5];
        // Copied without shrinking the buffer: the head is part of the reply, which is taken out
        // whole further down.
        size_t held = buffer->copyto(reinterpret_cast<char*>(head), 0, sizeof head);
        size_t expected = replyLength(head, held);
        if (expected == 0) return waiting;
        if (expected == Buffer::npos) {
            _error = "unknown SOCKS address type";
            return refused;
        }
        _expected = expected;
    }
    if (buffer->size() < _expected) return waiting;
    buffer->copyto(reinterpret_cast<char*>(_reply._bytes), 0, _expected);
    _reply._size = _expected;
    // Removes just the reply, so bytes that came in behind it remain in the buffer passed to
    // finish.
    buffer->shrink(_expected);
    // A complete reply counts as replied even with a wrong version or a failure code; onData
    // decides success from both.
    if (_reply.version() != 5) _error = "unknown SOCKS protocol version";
    return replied;
}

void SocksHandshake::reportSuccess()
{
    if (_handler != nullptr) _handler->onCompleted(this, _reply);
}

void SocksHandshake::reportFailure()
{
    if (_handler != nullptr) _handler->onFailed(this);
}

} // namespace Quillmere::Network
