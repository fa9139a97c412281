#include "support/amqpproxy.h"

#include <algorithm>
#include <arpa/inet.h>
#include <deque>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace TestSupport {

namespace {

// Connects to the broker's port on 127.0.0.1; -1 when it does not answer.
int connectTo(uint16_t port)
{
    int const socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (socket >= 0 && ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return socket;
    if (socket >= 0) ::close(socket);
    return -1;
}

uint32_t bigEndian(unsigned char const* bytes, size_t count)
{
    uint32_t value = 0;
    for (size_t index = 0; index < count; ++index) value = (value << 8) | bytes[index];
    return value;
}

} // namespace

// One way of a connection: the bytes on their way to the other side, and
// where the frames that pass stand.
struct AmqpProxy::Side {
    int socket = -1;
    // Pieces read from this side, due at the peer at their time, each with
    // the method frames whose heads it completes.
    struct Piece {
        std::chrono::steady_clock::time_point due;
        std::string bytes;
        std::vector<Method> methods;
    };
    std::deque<Piece> pending;
    // The client opens with the eight octets "AMQP" 0 0 9 1, not a frame.
    size_t protocolHeader = 0;
    // The first octets of the frame under way (type, channel, size, and a
    // method frame's class and method), and what is left of it to pass.
    std::string head;
    size_t skip = 0;

    // Counts the method frames in `data` into `methods`, and lists them in
    // `seen`.
    void count(char const* data, size_t size, std::map<Method, unsigned long>& methods, std::vector<Method>& seen)
    {
        while (size > 0) {
            if (protocolHeader > 0 || skip > 0) {
                size_t& left = protocolHeader > 0 ? protocolHeader : skip;
                size_t const taken = std::min(left, size);
                left -= taken;
                data += taken;
                size -= taken;
                continue;
            }
            // Seven octets of header, then for a method frame four more.
            size_t const wanted = head.size() < 7 ? 7 : 11;
            size_t const taken = std::min(wanted - head.size(), size);
            head.append(data, taken);
            data += taken;
            size -= taken;
            if (head.size() < wanted) continue;
            auto const* bytes = reinterpret_cast<unsigned char const*>(head.data());
            uint32_t const payload = bigEndian(bytes + 3, 4);
            bool const method = bytes[0] == 1 && payload >= 4;
            if (method && head.size() < 11) continue;
            if (method) {
                Method const which{static_cast<uint16_t>(bigEndian(bytes + 7, 2)),
                                   static_cast<uint16_t>(bigEndian(bytes + 9, 2))};
                ++methods[which];
                seen.push_back(which);
            }
            // The rest of the payload and the frame-end octet.
            skip = payload + 1 - (method ? 4 : 0);
            head.clear();
        }
    }
};

struct AmqpProxy::Pair {
    Side client;
    Side broker;
    // A side has ended: the pair closes once what is on its way has passed.
    bool ended = false;
};

AmqpProxy::AmqpProxy(uint16_t brokerPort) : _listener(listenOnLoopback(16)), _brokerPort(brokerPort)
{
    if (::pipe2(_wake, O_CLOEXEC) != 0) {
        ::close(_listener.socket);
        throw std::runtime_error("pipe failed");
    }
    _thread = std::thread([this] { carry(); });
}

AmqpProxy::~AmqpProxy()
{
    _stopping = true;
    cut();
    _thread.join();
    ::close(_listener.socket);
    ::close(_wake[0]);
    ::close(_wake[1]);
}

std::string AmqpProxy::address() const
{
    return "amqp://guest:guest@127.0.0.1:" + std::to_string(_listener.port) + "/";
}

unsigned long AmqpProxy::sent(Method method) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    auto const found = _sent.find(method);
    return found != _sent.end() ? found->second : 0;
}

unsigned long AmqpProxy::received(Method method) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    auto const found = _received.find(method);
    return found != _received.end() ? found->second : 0;
}

std::vector<AmqpProxy::Passed> AmqpProxy::passed() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _passed;
}

void AmqpProxy::delay(std::chrono::milliseconds toBroker, std::chrono::milliseconds toClient)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _toBroker = toBroker;
    _toClient = toClient;
}

void AmqpProxy::hold(bool held)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _held = held;
    }
    char const byte = 0;
    (void)!::write(_wake[1], &byte, 1);
}

void AmqpProxy::cut()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _cut = true;
        for (auto const& pair : _pairs) {
            ::shutdown(pair->client.socket, SHUT_RDWR);
            ::shutdown(pair->broker.socket, SHUT_RDWR);
        }
    }
    char const byte = 0;
    (void)!::write(_wake[1], &byte, 1);
}

bool AmqpProxy::read(Pair& pair, bool fromClient, std::chrono::steady_clock::time_point now)
{
    Side& from = fromClient ? pair.client : pair.broker;
    char buffer[1 << 16];
    ssize_t const got = ::recv(from.socket, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    std::vector<Method> seen;
    from.count(buffer, static_cast<size_t>(got), fromClient ? _sent : _received, seen);
    // Never before what was read earlier, should the delay have shrunk.
    auto due = now + (fromClient ? _toBroker : _toClient);
    if (!from.pending.empty()) due = std::max(due, from.pending.back().due);
    from.pending.push_back({due, std::string(buffer, static_cast<size_t>(got)), std::move(seen)});
    return true;
}

bool AmqpProxy::flush(Pair& pair, std::chrono::steady_clock::time_point now)
{
    for (Side* from : {&pair.client, &pair.broker}) {
        if (from == &pair.broker && _held) continue;
        int const to = from == &pair.client ? pair.broker.socket : pair.client.socket;
        while (!from->pending.empty() && from->pending.front().due <= now) {
            if (!sendAll(to, from->pending.front().bytes)) return false;
            for (Method const& method : from->pending.front().methods) {
                _passed.push_back({from == &pair.client, method});
            }
            from->pending.pop_front();
        }
    }
    return true;
}

void AmqpProxy::carry()
{
    while (!_stopping) {
        auto const now = std::chrono::steady_clock::now();
        std::vector<pollfd> watched{{_listener.socket, POLLIN, 0}, {_wake[0], POLLIN, 0}};
        // The first piece still to pass, for the poll's time-out.
        auto due = std::chrono::steady_clock::time_point::max();
        {
            std::lock_guard<std::mutex> lock(_mutex);
            for (auto const& pair : _pairs) {
                for (Side const* side : {&pair->client, &pair->broker}) {
                    // An ended pair is not read any more (a negative socket is not polled).
                    watched.push_back({pair->ended ? -1 : side->socket, POLLIN, 0});
                    bool const waits = side == &pair->broker && _held;
                    if (!side->pending.empty() && !waits) due = std::min(due, side->pending.front().due);
                }
            }
        }
        int const timeout =
            due == std::chrono::steady_clock::time_point::max()
                ? -1
                : static_cast<int>(std::max<int64_t>(
                      0, std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count() + 1));
        if (::poll(watched.data(), watched.size(), timeout) < 0) continue;
        if (watched[1].revents != 0) {
            char byte;
            (void)!::read(_wake[0], &byte, 1);
        }
        if (watched[0].revents != 0) {
            int const client = ::accept4(_listener.socket, nullptr, nullptr, SOCK_CLOEXEC);
            int const broker = client >= 0 ? connectTo(_brokerPort) : -1;
            std::lock_guard<std::mutex> lock(_mutex);
            if (client >= 0 && broker >= 0 && !_cut) {
                auto pair = std::make_unique<Pair>();
                pair->client.socket = client;
                pair->client.protocolHeader = 8;
                pair->broker.socket = broker;
                _pairs.push_back(std::move(pair));
            } else {
                if (client >= 0) ::close(client);
                if (broker >= 0) ::close(broker);
            }
        }
        auto const later = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> lock(_mutex);
        // The pairs polled are the first ones of the list, in their order.
        for (size_t index = 2; index + 1 < watched.size(); index += 2) {
            Pair& pair = *_pairs[(index - 2) / 2];
            if (pair.ended) continue;
            if ((watched[index].revents != 0 && !read(pair, true, later)) ||
                (watched[index + 1].revents != 0 && !read(pair, false, later))) {
                pair.ended = true;
            }
        }
        for (auto pair = _pairs.begin(); pair != _pairs.end();) {
            bool const passed = flush(**pair, later);
            bool const empty = (*pair)->client.pending.empty() && (*pair)->broker.pending.empty();
            if (!passed || ((*pair)->ended && empty)) {
                ::close((*pair)->client.socket);
                ::close((*pair)->broker.socket);
                pair = _pairs.erase(pair);
                continue;
            }
            ++pair;
        }
    }
    for (auto const& pair : _pairs) {
        ::close(pair->client.socket);
        ::close(pair->broker.socket);
    }
}

} // namespace TestSupport
