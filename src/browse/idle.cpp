#include "browse/idle.h"

#include "browse/connection.h"
#include "browse/httpconnection.h"
#include "browse/task.h"
#include "event/failure.h"
#include "event/loop.h"

#include <algorithm>

namespace Quillmere::Browse {

Idle::Idle(Event::Loop* loop, double keep, Handler* handler)
    : _loop(loop), _keep(keep), _handler(handler), _sweeper(this), _timer(&_sweeper, 0.0)
{
}

Idle::~Idle()
{
    clear();
}

bool Idle::park(Connection* connection, size_t most)
{
    auto* counted = dynamic_cast<HttpConnection*>(connection);
    if (counted == nullptr || !connection->replace(this)) return false;
    // The newest connections stay: the oldest is the likeliest to be closed
    // by its server soon.
    while (!_connections.empty() && _connections.size() >= std::max<size_t>(most, 1)) {
        HttpConnection* oldest = _connections.front().connection;
        _connections.pop_front();
        drop(oldest);
    }
    connection->rest();
    _connections.push_back(Parked{counted, _loop->now()});
    arm();
    return true;
}

Connection* Idle::take(Task const& task, Via const* via)
{
    for (auto at = _connections.begin(); at != _connections.end();) {
        HttpConnection* connection = at->connection;
        if (!task.matches(connection) || !connection->routed(via)) {
            ++at;
            continue;
        }
        at = _connections.erase(at);
        if (connection->wake()) {
            arm();
            return connection;
        }
        // Closed by its server (or talking out of turn) while it rested.
        drop(connection);
        // Dropping destroys a connection, which may start another
        // connection of the client; nothing of this set changes by it.
        at = _connections.begin();
    }
    arm();
    return nullptr;
}

bool Idle::erase(Connection* connection)
{
    auto end = std::remove_if(_connections.begin(), _connections.end(),
                              [connection](Parked const& parked) { return parked.connection == connection; });
    bool found = end != _connections.end();
    _connections.erase(end, _connections.end());
    if (found) arm();
    return found;
}

void Idle::drop(HttpConnection* connection)
{
    connection->drop();
    // Nobody hears it: the handler is gone, so aborting only destroys.
    connection->abort();
}

void Idle::emptied()
{
    if (_connections.empty()) _handler->onEmpty(this);
}

void Idle::remove(Connection* connection)
{
    if (!erase(connection)) return;
    drop(static_cast<HttpConnection*>(connection));
    emptied();
}

bool Idle::evict()
{
    if (_connections.empty()) return false;
    HttpConnection* oldest = _connections.front().connection;
    _connections.pop_front();
    arm();
    drop(oldest);
    emptied();
    return true;
}

void Idle::clear()
{
    auto connections = std::move(_connections);
    _connections.clear();
    disarm();
    for (Parked const& parked : connections) drop(parked.connection);
}

void Idle::sweep()
{
    double const now = _loop->now();
    bool dropped = false;
    while (!_connections.empty() && _connections.front().since + _keep <= now) {
        HttpConnection* connection = _connections.front().connection;
        _connections.pop_front();
        drop(connection);
        dropped = true;
    }
    arm();
    if (dropped) emptied();
}

void Idle::arm()
{
    // The timer is left out of the loop's count of what keeps it running
    // (ev_unref while it runs, ev_ref before it stops), so that parked
    // connections never hold a loop that has nothing else to do.
    disarm();
    if (_connections.empty()) return;
    double const left = std::max(0.0, _connections.front().since + _keep - _loop->now());
    // Repeating, so that libev never stops it behind the count's back.
    _timer.set(left, _keep);
    _timer.start(_loop->loop());
    ev_unref(_loop->loop());
}

void Idle::disarm()
{
    if (!_timer.running()) return;
    ev_ref(_loop->loop());
    _timer.stop();
}

void Idle::Sweeper::onExpired()
{
    // Nothing may leave this call: the timer's failure policy would stop
    // it without giving its count back.
    Event::guard("idle download connections", [this] { _idle->sweep(); });
}

void Idle::onFailed(char const*) {}

void Idle::onAvailable(Connection*) {}

void Idle::onExpired(Connection* connection)
{
    remove(connection);
}

void Idle::onHeader(Connection* connection, Header const&)
{
    remove(connection);
}

void Idle::onReceived(Connection* connection, char const*, unsigned long)
{
    remove(connection);
}

void Idle::onCompleted(Connection* connection)
{
    remove(connection);
}

void Idle::onClosed(Connection* connection)
{
    // The connection ends by itself right after this report.
    if (erase(connection)) emptied();
}

void Idle::onError(Connection* connection, char const*)
{
    // The connection closes itself after an error.
    if (erase(connection)) emptied();
}

void Idle::onLost(Connection* connection)
{
    onError(connection, "connection lost");
}

} // namespace Quillmere::Browse
