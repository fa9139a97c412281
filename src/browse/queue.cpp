#include "browse/queue.h"

#include "browse/connection.h"
#include "browse/context.h"
#include "dnslib/context.h"
#include "dnslib/message.h"
#include "dnslib/operation.h"
#include "dnslib/record.h"
#include "event/failure.h"
#include "event/loop.h"

#include <algorithm>
#include <arpa/nameser.h>
#include <cstring>
#include <limits>
#include <netinet/in.h>
#include <stdexcept>

namespace Quillmere::Browse {

class Queue::Hold {
public:
    explicit Hold(Queue* queue) : _queue(queue) { ++_queue->_holds; }
    Hold(Hold const&) = delete;
    Hold& operator=(Hold const&) = delete;
    ~Hold()
    {
        if (--_queue->_holds == 0) _queue->settle();
    }

private:
    Queue* _queue;
};

Queue::Queue(Context* context, Dns::Hostname hostname, double keep, double timeout)
    : _context(context), _hostname(std::move(hostname)), _idle(context->loop(), keep, this), _timeout(timeout)
{
}

Queue::~Queue()
{
    // The tasks deleted below tell this queue; it must not settle again.
    _holds = 1;
    for (DNS::Operation* lookup : std::exchange(_handles, {})) lookup->cancel();
    // Waiting tasks are the queue's; a discarded queue has none.
    for (Task* task : std::exchange(_waiting, {})) {
        task->detach();
        delete task;
    }
    if (!_closing) _context->remove(this);
}

void Queue::address(DNS::Ip const& ip)
{
    _addresses.push_back(ip);
    _fresh = std::numeric_limits<double>::infinity();
}

bool Queue::stale() const
{
    return _lookups == 0 && _busy == 0 && _waiting.empty() && _context->loop()->now() >= _fresh;
}

void Queue::retire()
{
    Hold hold(this);
    _retired = true;
    _idle.clear();
}

bool Queue::evict()
{
    Hold hold(this);
    return _idle.evict();
}

void Queue::settle()
{
    if (_closing || !_tasks.empty() || !_idle.empty() || _lookups > 0) return;
    delete this; // an empty queue discards itself
}

void Queue::resolve(DNS::Context& resolver)
{
    Hold hold(this);
    char const* name = _hostname.ascii() != nullptr ? _hostname.ascii() : "";
    _lookups = 2;
    for (ns_type type : {ns_t_a, ns_t_aaaa}) {
        DNS::Operation* lookup = nullptr;
        try {
            lookup = resolver.query(name, type, resolver.bits(), this);
        } catch (std::exception const&) {
            // counted as failed below
        }
        if (lookup != nullptr) _handles.push_back(lookup);
        else ++_unstarted;
    }
    if (_unstarted == 0) return;
    // Reported from the loop, never from inside the request that made it.
    _deferred = std::make_unique<Event::IdleWatcher>(this);
    _deferred->start(_context->loop()->loop());
}

void Queue::onIdle()
{
    Hold hold(this);
    _deferred->stop();
    _lookups -= _unstarted;
    _unstarted = 0;
    lookupEnded();
}

Task* Queue::add(unsigned short port, bool secure, unsigned long limit, Browse::Handler* handler, bool reuse)
{
    Hold hold(this);
    if (!open()) return nullptr;
    auto* task = new Task(_context->loop(), this, port, secure, limit, handler, reuse);
    _tasks.insert(task);
    if (_lookups > 0) {
        _waiting.push_back(task);
        return task;
    }
    // One whose caller would give up before the host answers waits too.
    bool const timely = inTime(*task, needed());
    if (timely && take(task)) return task;
    // Behind those that wait, also for a place that has just come free.
    if (!timely || _busy >= limit || !_waiting.empty()) {
        _waiting.push_back(task);
        if (_busy < limit) later();
        return task;
    }
    try {
        connect(task, 0);
    } catch (...) {
        // The caller hears it; the task never existed.
        task->detach();
        delete task;
        throw;
    }
    return task;
}

bool Queue::take(Task* task)
{
    while (Connection* connection = _idle.take(*task, _context->via())) {
        ++_busy;
        // The time-out a parked connection put aside; it runs from the
        // request, which is written on the loop's next turn.
        connection->expire(_timeout);
        if (task->assign(connection, true)) return true;
        // No longer usable: it goes.
        connection->drop();
        connection->close();
        --_busy;
    }
    return false;
}

double Queue::needed() const
{
    if (_answered >= 0.0) return _answered;
    double longest = 0.0;
    for (Task const* task : _tasks) longest = std::max(longest, task->unanswered());
    return longest;
}

void Queue::onAnswered(Task*, double seconds)
{
    _answered = seconds;
}

std::deque<Task*>::iterator Queue::next(double needed)
{
    // Those not deferred first, then those deferred, each in the order
    // they came.
    for (bool const deferred : {false, true}) {
        auto const found = std::find_if(_waiting.begin(), _waiting.end(), [&](Task* task) {
            return task->deferred() == deferred && inTime(*task, needed);
        });
        if (found != _waiting.end()) return found;
    }
    return _waiting.end();
}

void Queue::start(Task* task, unsigned long index)
{
    try {
        connect(task, index);
    } catch (...) {
        // Inside the loop's callbacks: the request fails, the queue goes on.
        std::string text = Event::currentExceptionText();
        Event::reportException("download request");
        task->fail(text.c_str());
    }
}

void Queue::connect(Task* task, unsigned long index)
{
    // Parked connections count against the host's limit too: the oldest
    // make room for a connection that is needed.
    while (_busy + _idle.size() >= task->limit() && _idle.evict()) {
    }
    Operation* operation =
        _context->Connector::connect(_hostname, _addresses[index], task->port(), task->secure(), task);
    task->assign(operation, index);
    ++_busy;
}

void Queue::proceed()
{
    Hold hold(this);
    _turn.stop();
    while (!_closing && !_addresses.empty() && !_waiting.empty()) {
        // Those whose callers' own requests have ended go without a
        // connection. One at a time: the report may abort another waiting
        // task.
        auto const ended = std::find_if(_waiting.begin(), _waiting.end(), [](Task* task) { return !task->wanted(); });
        if (ended != _waiting.end()) {
            Task* task = *ended;
            _waiting.erase(ended);
            task->fail(Browse::Handler::cancelled);
            continue;
        }
        if (_busy >= _waiting.front()->limit()) return;
        // None whose caller can wait for the answer: the place stays free
        // for one that comes, or until the host shows it answers sooner.
        auto const chosen = next(needed());
        if (chosen == _waiting.end()) return;
        Task* task = *chosen;
        _waiting.erase(chosen);
        // The address it is to try: the first (a parked connection to it
        // serves), or the next after a failed attempt.
        if (task->index() == 0 && take(task)) continue;
        start(task, task->index());
    }
}

void Queue::later()
{
    if (!_waiting.empty() && !_turn.running()) _turn.start(_context->loop()->loop());
}

void Queue::read(DNS::Response const& response)
{
    int count = response.records(ns_s_an);
    try {
        for (int index = 0; index < count; ++index) {
            DNS::Record record(response, ns_s_an, index);
            if (record.type() == ns_t_a) {
                if (record.size() < 4) throw std::runtime_error("record too small");
                in_addr address;
                std::memcpy(&address, record.data(), 4);
                _addresses.emplace_back(address);
                _ttl = std::min(_ttl, record.ttl());
            } else if (record.type() == ns_t_aaaa) {
                if (record.size() < 16) throw std::runtime_error("record too small");
                in6_addr address;
                std::memcpy(&address, record.data(), 16);
                _addresses.emplace_back(address);
                _ttl = std::min(_ttl, record.ttl());
            }
        }
    } catch (std::runtime_error const&) {
        // A record that cannot be read ends the answer; what was read stays.
    }
}

bool Queue::forget(DNS::Operation const* operation)
{
    auto found = std::find(_handles.begin(), _handles.end(), operation);
    if (found == _handles.end()) return false;
    _handles.erase(found);
    return true;
}

void Queue::onResolved(DNS::Operation const* operation, DNS::Response const& response)
{
    Hold hold(this);
    if (!forget(operation)) return;
    Event::guard("download host lookup", [&] { read(response); });
    --_lookups;
    lookupEnded();
}

void Queue::onFailure(DNS::Operation const* operation, int)
{
    Hold hold(this);
    if (!forget(operation)) return;
    --_lookups;
    lookupEnded();
}

void Queue::lookupEnded()
{
    if (_lookups > 0) return;
    if (!_addresses.empty()) {
        _fresh = _context->loop()->now() + _ttl;
        return proceed();
    }
    // One at a time: a report may abort another waiting task.
    while (!_waiting.empty()) {
        Task* task = _waiting.front();
        _waiting.pop_front();
        task->fail("IP lookup error");
    }
}

bool Queue::unwait(Task* task)
{
    auto found = std::find(_waiting.begin(), _waiting.end(), task);
    if (found == _waiting.end()) return false;
    _waiting.erase(found);
    return true;
}

void Queue::onEmpty(Idle*)
{
    // The hold discards the queue when nothing else is left.
    Hold hold(this);
}

void Queue::onAborted(Task* task, unsigned long)
{
    Hold hold(this);
    unwait(task);
    later();
}

void Queue::onFailed(Task* task, unsigned long index, char const* message, char const* cause)
{
    Hold hold(this);
    --_busy;
    if (_closing || index + 1 >= _addresses.size()) {
        task->fail(message, cause);
        return later();
    }
    // The next address once the failed attempt is gone, before the tasks
    // that came after this one.
    task->assign(nullptr, index + 1);
    _waiting.push_front(task);
    later();
}

bool Queue::onReusable(Task* task, Connection* connection)
{
    Hold hold(this);
    double const need = needed();
    // Those not deferred first, then those deferred (Handler::deferred).
    for (bool const deferred : {false, true}) {
        for (auto at = _waiting.begin(); at != _waiting.end(); ++at) {
            Task* waiting = *at;
            // A task nobody wants any more leaves when the queue next
            // looks; one whose caller cannot wait for the answer waits.
            if (!waiting->wanted() || waiting->deferred() != deferred || !inTime(*waiting, need) ||
                !waiting->matches(connection) || !connection->routed(_context->via())) {
                continue;
            }
            connection->expire(_timeout);
            if (!waiting->assign(connection, false)) continue;
            // The connection asks the new task for its request when it has
            // finished with the old one.
            _waiting.erase(at);
            return true;
        }
    }
    // Requests that wait here for another port or TLS flag, or for a place
    // under the client's limit, come first: the connection closes and
    // frees its place. Those that wait only for time they lack do not
    // need it.
    bool const others = std::any_of(_waiting.begin(), _waiting.end(),
                                    [&](Task* waiting) { return waiting->wanted() && inTime(*waiting, need); });
    if (_closing || _retired || _idle.keep() <= 0.0 || others || _context->Base::waiting() > 0) {
        return false;
    }
    if (!_idle.park(connection, task->limit())) return false;
    --_busy;
    // Those whose callers have ended since leave on the loop's next turn.
    later();
    return true;
}

void Queue::onDisconnected(Task*)
{
    Hold hold(this);
    --_busy;
    // The connection goes right after this report.
    later();
}

bool Queue::onStale(Task* task)
{
    Hold hold(this);
    if (_closing || _addresses.empty()) return false;
    // The lost connection no longer counts; the new one takes its place.
    --_busy;
    start(task, 0);
    return true;
}

void Queue::onGone(Task* task)
{
    Hold hold(this);
    _tasks.erase(task);
    unwait(task);
}

void Queue::shutdown(char const* message)
{
    Hold hold(this);
    _closing = true;
    for (DNS::Operation* lookup : std::exchange(_handles, {})) lookup->cancel();
    _lookups = 0;
    if (_deferred) _deferred->stop();
    while (!_waiting.empty()) {
        Task* task = _waiting.front();
        _waiting.pop_front();
        task->fail(message);
    }
    // A task that is reporting its end right now stays until it returns.
    std::vector<Task*> tasks(_tasks.begin(), _tasks.end());
    for (Task* task : tasks) {
        if (_tasks.count(task) != 0) task->cancel(message);
    }
    _idle.clear();
}

} // namespace Quillmere::Browse
