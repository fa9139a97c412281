#include "rabbit/appbase.h"

#include "rabbit/logline.h"

#include "amqp/openssl.h"
#include "openssl/openssl.h"
#include "toolbox/pulse.h"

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
    : AMQP::LibEvHandler(loop->loop()), _loop(loop), _exitWatcher(loop, this), _connection(this, secured(address))
{
    Toolbox::Pulse::install(&Base::pulse, this);
}

Base::Base(AMQP::Address const& address) : Base(Event::MainLoop::instance(), address) {}

Base::~Base() { Toolbox::Pulse::remove(this); }

void Base::pulse(void* base) { static_cast<Base*>(base)->beat(); }

int Base::run()
{
    // A connection that is gone already would leave nothing to end the loop.
    if (!_detached) ev_run(_loop->loop(), 0);
    return _failed ? 1 : 0;
}

void Base::onError(AMQP::TcpConnection*, char const* message)
{
    _failed = true;
    onError(std::string("RabbitMQ connection error: ").append(message != nullptr ? message : "").c_str());
}

void Base::onDetached(AMQP::TcpConnection* connection)
{
    AMQP::LibEvHandler::onDetached(connection);
    _detached = true;
    ev_break(_loop->loop(), EVBREAK_ONE);
}

void Base::onExit(int, unsigned long) { _connection.close(false); }

void Base::onError(char const* message) { Rabbit::Internal::logLine("[", message != nullptr ? message : ""); }

} // namespace Quillmere::Rabbit::App
