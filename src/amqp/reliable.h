#pragma once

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
// Ownership: the table keeps every outstanding result alive until it is
// settled; the last failed result is kept until the next publish. Destroying
// the wrapper runs none of the outstanding results' callbacks.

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
        uint64_t tag = Base::publish(exchange, routingKey, envelope, flags);
        auto result = std::make_shared<DeferredPublish>(tag == 0);
        if (!monitor.valid()) {
            // The wrapper went away while the channel failed: the result
            // outlives it just long enough for the caller's statement.
            static thread_local std::shared_ptr<DeferredPublish> orphan;
            orphan = result;
            return *result;
        }
        if (tag == 0) {
            _failed = result;
            return *result;
        }
        _handlers[tag] = result;
        return *result;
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
        auto handlers = std::move(_handlers);
        _handlers.clear();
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
    std::shared_ptr<DeferredPublish> _failed;
};

} // namespace AMQP
