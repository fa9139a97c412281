#include "broker.h"

#include "amqp/openssl.h"
#include "openssl/openssl.h"

#include <csignal>
#include <cstdlib>

namespace AmqpTest {

Loop::Loop() : _loop(ev_loop_new(EVFLAG_AUTO))
{
    ev_timer_init(&_guard, &Loop::expired, 60.0, 0.0);
    _guard.data = this;
    ev_timer_start(_loop, &_guard);
    ev_unref(_loop);
}

Loop::~Loop()
{
    if (ev_is_active(&_guard)) {
        ev_ref(_loop);
        ev_timer_stop(_loop, &_guard);
    }
    ev_loop_destroy(_loop);
}

bool Loop::run()
{
    ev_run(_loop, 0);
    return !_expired;
}

void Loop::expired(struct ev_loop* loop, ev_timer* timer, int)
{
    static_cast<Loop*>(timer->data)->_expired = true;
    ev_ref(loop);
    ev_break(loop, EVBREAK_ALL);
}

std::string brokerAddress(const std::string& login) { return "amqp://" + login + "@127.0.0.1:5672/"; }

std::string brokerCaFile()
{
    const char* folder = std::getenv("GLIMMERANT_BROKER_TLS");
    return std::string(folder != nullptr && *folder != '\0' ? folder : "/etc/rabbitmq/glimmerant-tls") + "/ca.pem";
}

std::string tlsBrokerAddress(const std::string& host, const std::string& caFile)
{
    std::string address = "amqps://guest:guest@" + host + ":5671/";
    if (!caFile.empty()) address += "?cacertfile=" + caFile;
    return address;
}

void enableTls()
{
    std::signal(SIGPIPE, SIG_IGN);
    AMQP::openssl(Quillmere::OpenSSL::handle());
}

} // namespace AmqpTest
