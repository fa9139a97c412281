#include "rabbit/appbase.h"

#include "rabbit/logline.h"

#include "amqp/openssl.h"
#include "openssl/openssl.h"
#include "toolbox/threadproperties.h"

#include <atomic>
#include <stdexcept>
#include <string>

namespace Quillmere::Rabbit::App {

namespace Internal {

namespace {
std::atomic<unsigned long> live{0};
} // namespace

Single::Single()
{
    unsigned long expected = 0;
    if (!live.compare_exchange_strong(expected, 1)) {
        throw std::logic_error("More than one instance running of Rabbit::App::Base");
    }
}

Single::~Single() { live.fetch_sub(1); }

} // namespace Internal

namespace {

// The AMQP library finds libssl only through the handle it is given: the
// process's own OpenSSL loader opens it privately (not into the global
// scope), so a secure address needs that handle before it connects.
AMQP::Address const& secured(AMQP::Address const& address)
{
    if (address.secure()) AMQP::openssl(Quillmere::OpenSSL::handle());
    return address;
}

} // namespace

Base::Base(Event::MainLoop* loop, AMQP::Address const& address)
    : AMQP::LibEvHandler(_brokerLoop.loop()),
      _loop(loop),
      _exitWatcher(loop, this),
      _connection(this, secured(address))
{
    // Tasks for either thread may be handed over before run(): they wait
    // until that thread's loop runs.
    _toBroker.start(&_brokerLoop);
    _toLoop.start(_loop);
}

Base::Base(AMQP::Address const& address) : Base(Event::MainLoop::instance(), address) {}

Base::~Base()
{
    // A run() that never came leaves no thread; one that came has joined it.
    _toBroker.close();
    _toLoop.close();
}

bool Base::toBroker(Event::Mailbox::Task task) { return _toBroker.post(std::move(task)); }

bool Base::toLoop(Event::Mailbox::Task task, bool first) { return _toLoop.post(std::move(task), first); }

void Base::serve()
{
    // The loop is this thread's while it runs here, and the main thread's
    // again once this has returned (and been joined).
    Event::Loop::Claim const claim(&_brokerLoop);
    Toolbox::ThreadProperties().setName("broker");
    ev_run(_brokerLoop.loop(), 0);
    // Nothing runs the connection's tasks any more; what is handed over
    // from now on is dropped where it is handed over.
    _toBroker.close();
    // After every task this thread handed to the main loop before.
    _toLoop.post([this] {
        _ended = true;
        _loop->stop(EVBREAK_ONE);
    });
}

int Base::run()
{
    _started = true;
    // A connection that is gone already would leave nothing to end the loops.
    if (!_detached && !_thread.joinable()) {
        Event::Loop::Claim const claim(_loop);
        _thread = std::thread([this] { serve(); });
        ev_run(_loop->loop(), 0);
        // The main loop was ended from outside (a test's guard): the broker
        // loop ends too, leaving the connection as it is.
        if (!_ended) toBroker([this] { ev_break(_brokerLoop.loop(), EVBREAK_ONE); });
        _thread.join();
        // Tasks for the main loop that came after its end are not run, and
        // the loop is left to whatever else runs it.
        _toLoop.close();
        _toLoop.stop();
    }
    return _failed ? 1 : 0;
}

void Base::onError(AMQP::TcpConnection*, char const* message)
{
    EVENT_ON_LOOP_THREAD(&_brokerLoop);
    _failed = true;
    onError(std::string("RabbitMQ connection error: ").append(message != nullptr ? message : "").c_str());
}

void Base::onDetached(AMQP::TcpConnection* connection)
{
    EVENT_ON_LOOP_THREAD(&_brokerLoop);
    AMQP::LibEvHandler::onDetached(connection);
    _detached = true;
    ev_break(_brokerLoop.loop(), EVBREAK_ONE);
}

void Base::onExit(int, unsigned long)
{
    EVENT_ON_LOOP_THREAD(_loop);
    toBroker([this] { _connection.close(false); });
}

void Base::onError(char const* message) { Rabbit::Internal::logLine("[", message != nullptr ? message : ""); }

} // namespace Quillmere::Rabbit::App
