#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The result object of a channel operation that expects a reply.
//
// An operation returns its result at once; the caller installs callbacks
// with the chained setters, and the channel settles the result later: with
// reportSuccess() when the reply arrives, with reportError() when the channel
// fails. A result whose frame could not be sent is created failed: onError()
// installed on it runs at once. onError() on any failed result reports the
// text of the actual failure. A result that was settled at once (a no-wait
// declaration) runs onSuccess() callbacks at once.
//
// Lifetime, the one rule for every result that an operation of a channel or
// of a publisher-confirm wrapper returns: the library owns the object and
// the caller gets a plain reference, which is valid
//   - while the result is pending (the channel's chain holds it), and
//   - in any case until the code that made the call has returned, to the
//     event loop or to the library code that ran its callback.
// A result that ends without a reply (made failed because nothing could be
// sent, settled at once as a no-wait declaration, failed or lost together
// with its channel) is kept by the connection until the connection starts
// or finishes processing received data again, so never while that code
// still runs; a connection that receives nothing any more keeps it until it
// is destroyed. A result settled by a reply lives until its callbacks have
// run, then as long as something else holds it (a consumer, the confirm or
// recall object). Destroying the connection ends every result.
// So: install the callbacks at once, chained on the call, and never store
// the reference; to act later, capture what is needed in a callback.
// The finalize callback runs when the object is destroyed.
// Thread safety: the connection's thread only. Not copyable.

namespace AMQP {

class Deferred {
public:
    explicit Deferred(bool failed = false);
    Deferred(const Deferred&) = delete;
    Deferred& operator=(const Deferred&) = delete;
    virtual ~Deferred();

    // Replies without values. Each form returns the result behind this one.
    virtual const std::shared_ptr<Deferred>& reportSuccess() const;
    // Queue.DeclareOk.
    virtual const std::shared_ptr<Deferred>& reportSuccess(const std::string& name, uint32_t messageCount,
                                                           uint32_t consumerCount) const;
    // Queue.PurgeOk, Queue.DeleteOk.
    virtual const std::shared_ptr<Deferred>& reportSuccess(uint32_t count) const;
    // Basic.GetOk.
    virtual const std::shared_ptr<Deferred>& reportSuccess(uint32_t messageCount, uint64_t deliveryTag,
                                                           bool redelivered);
    // Basic.ConsumeOk, Basic.CancelOk.
    virtual const std::shared_ptr<Deferred>& reportSuccess(const std::string& consumerTag);

    // Marks the result failed and runs the failure callback with `error`.
    const std::shared_ptr<Deferred>& reportError(const char* error);

    // Marks a result that needs no reply as succeeded.
    void reportSettled();

    // Sets or clears the result behind this one.
    void add(const std::shared_ptr<Deferred>& next) { _next = next; }
    void unchain() { _next.reset(); }

    // True while not failed.
    explicit operator bool() const { return !_failed; }
    bool failed() const { return _failed; }

    Deferred& onSuccess(std::function<void()> callback);
    Deferred& onError(std::function<void(const char*)> callback);
    Deferred& onFinalize(std::function<void()> callback);

protected:
    std::function<void()> _finalizeCallback;
    std::function<void()> _successCallback;
    std::function<void(const char*)> _failureCallback;
    std::shared_ptr<Deferred> _next;
    bool _failed;
    bool _succeeded = false;
    std::string _error;
};

// Redeclares the plain setters so that chains keep the derived type.
#define AMQP_DEFERRED_SETTERS(Type)                                              \
    Type& onSuccess(std::function<void()> callback)                              \
    {                                                                            \
        Deferred::onSuccess(std::move(callback));                                \
        return *this;                                                            \
    }                                                                            \
    Type& onError(std::function<void(const char*)> callback)                     \
    {                                                                            \
        Deferred::onError(std::move(callback));                                  \
        return *this;                                                            \
    }                                                                            \
    Type& onFinalize(std::function<void()> callback)                             \
    {                                                                            \
        Deferred::onFinalize(std::move(callback));                               \
        return *this;                                                            \
    }

// Queue.Declare: name, message count and consumer count.
class DeferredQueue : public Deferred {
public:
    using Callback = std::function<void(const std::string& name, uint32_t messageCount, uint32_t consumerCount)>;
    explicit DeferredQueue(bool failed = false) : Deferred(failed) {}

    AMQP_DEFERRED_SETTERS(DeferredQueue)
    DeferredQueue& onSuccess(Callback callback)
    {
        _queueCallback = std::move(callback);
        return *this;
    }

    const std::shared_ptr<Deferred>& reportSuccess(const std::string& name, uint32_t messageCount,
                                                   uint32_t consumerCount) const override;
    using Deferred::reportSuccess;

private:
    Callback _queueCallback;
};

// Queue.Purge and Queue.Delete: the message count.
class DeferredDelete : public Deferred {
public:
    using Callback = std::function<void(uint32_t messageCount)>;
    explicit DeferredDelete(bool failed = false) : Deferred(failed) {}

    AMQP_DEFERRED_SETTERS(DeferredDelete)
    DeferredDelete& onSuccess(Callback callback)
    {
        _deleteCallback = std::move(callback);
        return *this;
    }

    const std::shared_ptr<Deferred>& reportSuccess(uint32_t count) const override;
    using Deferred::reportSuccess;

private:
    Callback _deleteCallback;
};

} // namespace AMQP
