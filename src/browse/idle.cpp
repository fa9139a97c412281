#include "browse/idle.h"

#include "browse/connection.h"
#include "browse/task.h"

#include <algorithm>

namespace Quillmere::Browse {

Idle::~Idle()
{
    clear();
}

bool Idle::park(Connection* connection)
{
    if (!connection->replace(this)) return false;
    _connections.push_back(connection);
    connection->expire(_keep);
    return true;
}

Connection* Idle::take(Task const& task)
{
    for (auto at = _connections.begin(); at != _connections.end(); ++at) {
        if (!task.matches(*at)) continue;
        Connection* connection = *at;
        _connections.erase(at);
        return connection;
    }
    return nullptr;
}

bool Idle::erase(Connection* connection)
{
    auto end = std::remove(_connections.begin(), _connections.end(), connection);
    bool found = end != _connections.end();
    _connections.erase(end, _connections.end());
    return found;
}

void Idle::remove(Connection* connection)
{
    if (!erase(connection)) return;
    connection->drop();
    connection->close();
    if (_connections.empty()) _handler->onEmpty(this);
}

void Idle::clear()
{
    auto connections = std::move(_connections);
    _connections.clear();
    for (Connection* connection : connections) {
        connection->drop();
        connection->close();
    }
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
    remove(connection);
}

void Idle::onError(Connection* connection, char const*)
{
    // The connection closes itself after an error.
    if (erase(connection) && _connections.empty()) _handler->onEmpty(this);
}

void Idle::onLost(Connection* connection)
{
    onError(connection, "connection lost");
}

} // namespace Quillmere::Browse
