#include "broker.h"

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

} // namespace AmqpTest
