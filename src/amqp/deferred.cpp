/*
 * Settles a result and runs the callbacks installed on it. The success overloads with values drop
 * them and end in the plain reportSuccess() unless a derived class overrides them. Reports return
 * _next, which lets the caller step along the chain. Failure and reportSettled() are remembered in
 * flags, so a callback installed afterwards still runs.
 */
#include "amqp/deferred.h"

namespace AMQP {

Deferred::Deferred(bool failed) : _failed(failed)
{
    if (failed) _error = "Frame could not be sent";
}

Deferred::~Deferred()
{
    if (_finalizeCallback) _finalizeCallback();
}

const std::shared_ptr<Deferred>& Deferred::reportSuccess() const
{
    // Success by reply sets no flag, so onSuccess() must be installed before the reply arrives.
    if (_successCallback) _successCallback();
    return _next;
}

const std::shared_ptr<Deferred>& Deferred::reportSuccess(const std::string&, uint32_t, uint32_t) const
{
    return reportSuccess();
}

const std::shared_ptr<Deferred>& Deferred::reportSuccess(uint32_t) const { return reportSuccess(); }

const std::shared_ptr<Deferred>& Deferred::reportSuccess(uint32_t, uint64_t, bool) { return reportSuccess(); }

const std::shared_ptr<Deferred>& Deferred::reportSuccess(const std::string&) { return reportSuccess(); }

const std::shared_ptr<Deferred>& Deferred::reportError(const char* error)
{
    // State is stored before the callback runs, so an onError() installed inside it reports this
    // text at once.
    _failed = true;
    _error = error;
    if (_failureCallback) _failureCallback(error);
    return _next;
}

void Deferred::reportSettled() { _succeeded = true; }

Deferred& Deferred::onSuccess(std::function<void()> callback)
{
    _successCallback = std::move(callback);
    if (_succeeded && _successCallback) _successCallback();
    return *this;
}

Deferred& Deferred::onError(std::function<void(const char*)> callback)
{
    _failureCallback = std::move(callback);
    if (_failed && _failureCallback) _failureCallback(_error.c_str());
    return *this;
}

Deferred& Deferred::onFinalize(std::function<void()> callback)
{
    _finalizeCallback = std::move(callback);
    return *this;
}

const std::shared_ptr<Deferred>& DeferredQueue::reportSuccess(const std::string& name, uint32_t messageCount,
                                                              uint32_t consumerCount) const
{
    // The plain success callback is only a fallback: with a queue callback installed it does not
    // run.
    if (!_queueCallback) return Deferred::reportSuccess();
    _queueCallback(name, messageCount, consumerCount);
    return _next;
}

const std::shared_ptr<Deferred>& DeferredDelete::reportSuccess(uint32_t count) const
{
    if (!_deleteCallback) return Deferred::reportSuccess();
    _deleteCallback(count);
    return _next;
}

} // namespace AMQP
