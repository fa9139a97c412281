#pragma once

#include "amqp/channelimpl.h"
#include "amqp/deferredpublish.h"
#include "amqp/tagger.h"
#include "amqp/watchable.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

// Publisher confirms with one result per message: publish() returns an
// AMQP::DeferredPublish that the broker's ack or nack settles, or that is
// lost when the channel fails. A publish that could not be sent returns a
// result that is failed at once and never enters the table of outstanding
// confirms, so no later ack can report it as confirmed.
//
// Ownership and lifetime, as for every result (AMQP::Deferred): the table
// keeps an outstanding result alive until the ack or nack has been
// reported; results that end otherwise (failed at once, lost with the
// channel) are kept with the channel's connection, so a returned reference
// stays valid until the code that published has returned, also when a
// callback destroyed the wrapper meanwhile. Destroying the wrapper runs none
// of the outstanding results' callbacks.

namespace AMQP {

template <typename Base = Tagger>
class Reliable : public Base {
public:
    explicit Reliable(Channel& channel) : Base(channel) {}
    ~Reliable() override
    {
        // Dropped without a word: the owner is going away.
        _handlers.clear();
    }

    DeferredPublish& publish(std::string_view exchange, std::string_view routingKey, const Envelope& envelope,
                             int flags = 0)
    {
        Monitor monitor(this);
        // Held here: a callback may destroy the wrapper during the publish.
        std::shared_ptr<ChannelImpl> channel = this->channel();
        uint64_t tag = Base::publish(exchange, routingKey, envelope, flags);
        auto result = std::make_shared<DeferredPublish>(tag == 0);
        DeferredPublish& reference = *result;
        if (tag == 0 || !monitor.valid()) {
            // No ack will come for it (or no wrapper to take one).
            channel->keep(std::move(result));
            return reference;
        }
        _handlers[tag] = std::move(result);
        return reference;
    }

    uint64_t unacknowledged() const override { return _handlers.size(); }

protected:
    void onAck(uint64_t deliveryTag, bool multiple) override
    {
        Monitor monitor(this);
        settle(deliveryTag, multiple, monitor, [](DeferredPublish& result) { result.reportAck(); });
        if (monitor.valid()) Base::onAck(deliveryTag, multiple);
    }

    void onNack(uint64_t deliveryTag, bool multiple) override
    {
        Monitor monitor(this);
        settle(deliveryTag, multiple, monitor, [](DeferredPublish& result) { result.reportNack(); });
        if (monitor.valid()) Base::onNack(deliveryTag, multiple);
    }

    void reportError(const char* message) override
    {
        Monitor monitor(this);
        std::string text(message);
        std::shared_ptr<ChannelImpl> channel = this->channel();
        auto handlers = std::move(_handlers);
        _handlers.clear();
        // The failure may come from the caller's own publish, which may still
        // hold the references.
        for (auto& entry : handlers) channel->keep(entry.second);
        for (auto& entry : handlers) {
            entry.second->reportLost(text.c_str());
            if (!monitor.valid()) return;
        }
        Base::reportError(text.c_str());
    }

private:
    template <typename Report>
    void settle(uint64_t deliveryTag, bool multiple, const Monitor& monitor, Report report)
    {
        if (!multiple) {
            auto it = _handlers.find(deliveryTag);
            if (it == _handlers.end()) return;
            std::shared_ptr<DeferredPublish> result = it->second;
            _handlers.erase(it);
            report(*result);
            return;
        }
        while (!_handlers.empty() && _handlers.begin()->first <= deliveryTag) {
            std::shared_ptr<DeferredPublish> result = _handlers.begin()->second;
            _handlers.erase(_handlers.begin());
            report(*result);
            if (!monitor.valid()) return;
        }
    }

    std::map<uint64_t, std::shared_ptr<DeferredPublish>> _handlers;
};

} // namespace AMQP
