#include "rabbit/publisher.h"

#include "rabbit/logline.h"

#include "amqp/deferredpublish.h"
#include "amqp/envelope.h"
#include "amqp/reliable.h"
#include "amqp/tagger.h"
#include "amqp/tcpchannel.h"

#include <exception>
#include <string>

namespace Quillmere::Rabbit {

struct Publisher::Channel {
    // The confirms go first: they are made on the channel.
    std::unique_ptr<AMQP::TcpChannel> channel;
    std::unique_ptr<AMQP::Reliable<AMQP::Tagger>> confirms;
};

Publisher::Publisher(AMQP::TcpConnection* connection) : _connection(connection) { open(); }

Publisher::~Publisher() = default;

void Publisher::open()
{
    auto failed = std::make_shared<bool>(false);
    auto channel = std::make_unique<Channel>();
    channel->channel = std::make_unique<AMQP::TcpChannel>(_connection);
    // Installed before the confirms, which put their own callback in front
    // of it: they report every waiting publish lost, then this marks the
    // channel for replacement (not here, inside its own callback).
    channel->channel->onError([failed](char const* message) {
        if (*failed) return;
        *failed = true;
        // The broker's text comes from a peer.
        Internal::logLine("[", "answer channel error: " + Internal::printable(message != nullptr ? message : ""));
    });
    channel->confirms = std::make_unique<AMQP::Reliable<AMQP::Tagger>>(*channel->channel);
    _channel = std::move(channel);
    _failed = std::move(failed);
}

void Publisher::publish(std::string_view exchange, std::string_view routingKey, AMQP::Envelope const& envelope,
                        Acked acked, Lost lost)
{
    RABBIT_ON_BOUND_THREAD(_loop);
    if (*_failed) {
        try {
            open();
            ++_reopened;
        } catch (std::exception const& error) {
            lost(error.what());
            return;
        }
    }
    // A callback of this publish (lost at once) may end the publisher.
    _channel->confirms->publish(exchange, routingKey, envelope, 0)
        .onAck(std::move(acked))
        .onNack([lost] { lost("the broker refused it"); })
        .onError([lost](char const* message) {
            lost(message != nullptr && *message != '\0' ? message : "it could not be sent");
        });
}

} // namespace Quillmere::Rabbit
