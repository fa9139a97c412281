/*
 * Answers the broker's connection-level methods and so drives the handshake: Start is answered
 * with StartOk, Tune with TuneOk and then Open, and OpenOk marks the connection ready. Close is
 * acknowledged before its text is reported as an error. Calls into the connection can end in its
 * destruction, so handlers that use it again afterwards check a Monitor first.
 */
#include "amqp/connectionframes.h"

#include "amqp/connectionimpl.h"
#include "amqp/programname.h"

namespace AMQP {

namespace {

// Texts of the client properties that describe this library.
constexpr const char* libraryVersion = "1.0";
constexpr const char* libraryCopyright = "Copyright the glimmerant authors";
constexpr const char* libraryInformation = "glimmerant AMQP 0-9-1 client library";

// Leaves an existing key alone, so a "product" that setProtocolOk() put into the table wins over
// the library's own.
void setDefault(Table& table, const char* key, const Field& value)
{
    if (!table.contains(key)) table.set(key, value);
}

} // namespace

bool ConnectionStartFrame::process(ConnectionImpl* connection)
{
    Monitor monitor(connection);
    Table client;
    connection->setProtocolOk(_properties, client);
    if (!monitor.valid()) return false;

    Table capabilities;
    // Tells the broker which protocol extensions this client understands; connection.blocked, for
    // instance, lets it send the block and unblock methods handled below.
    capabilities["authentication_failure_close"] = true;
    capabilities["consumer_cancel_notify"] = true;
    capabilities["connection.blocked"] = true;

    setDefault(client, "version", LongString(libraryVersion));
    setDefault(client, "copyright", LongString(libraryCopyright));
    setDefault(client, "information", LongString(libraryInformation));
    setDefault(client, "capabilities", capabilities);
    setDefault(client, "product", LongString(static_cast<const char*>(ProgramName())));
    setDefault(client, "connection_name", LongString(static_cast<const char*>(ProgramName())));
    setDefault(client, "platform", LongString(static_cast<const char*>(PlatformName())));

    ConnectionStartOKFrame ok(0, client, "PLAIN", connection->login().saslPlain(), "en_US");
    connection->send(ok);
    return true;
}

bool ConnectionTuneFrame::process(ConnectionImpl* connection)
{
    Monitor monitor(connection);
    // Comes before maxFrame() is read for TuneOk, so that the reply reflects the limits just
    // received.
    connection->setCapacity(_channelMax, _frameMax);
    // The returned interval, not the broker's proposal, is what TuneOk carries.
    uint16_t interval = connection->setHeartbeat(_heartbeat);
    if (!monitor.valid()) return false;

    // TuneOk carries the frame size this client actually uses.
    ConnectionTuneOKFrame ok(0, _channelMax, connection->maxFrame(), interval);
    connection->send(ok);
    if (!monitor.valid()) return false;

    // TuneOk has no reply in the protocol, so Open follows at once without waiting.
    ConnectionOpenFrame open(0, connection->vhost());
    return connection->send(open);
}

bool ConnectionOpenOKFrame::process(ConnectionImpl* connection)
{
    connection->setReady();
    return true;
}

bool ConnectionCloseFrame::process(ConnectionImpl* connection)
{
    Monitor monitor(connection);
    ConnectionCloseOKFrame ok(0);
    connection->send(ok);
    if (!monitor.valid()) return false;
    connection->reportError(text().c_str());
    return true;
}

bool ConnectionCloseOKFrame::process(ConnectionImpl* connection)
{
    connection->reportClosed();
    return true;
}

bool ConnectionBlockFrame::process(ConnectionImpl* connection)
{
    connection->reportBlocked(reason().c_str());
    return true;
}

bool ConnectionUnblockFrame::process(ConnectionImpl* connection)
{
    connection->reportUnblocked();
    return true;
}

} // namespace AMQP
