/*
 * Creates and closes a pipe, and tests descriptors for readiness with poll().
 */
#include "amqp/pipe.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace AMQP {

Pipe::Pipe()
{
    if (pipe2(_fds, O_CLOEXEC) != 0) throw std::runtime_error(strerror(errno));
}

Pipe::~Pipe()
{
    ::close(_fds[0]);
    ::close(_fds[1]);
}

namespace {

bool ready(int fd, short events)
{
    struct pollfd item{fd, events, 0};
    int result;
    // A signal can interrupt even a poll with a zero timeout; that is no answer, so it is asked
    // again.
    do {
        result = ::poll(&item, 1, 0);
    } while (result < 0 && errno == EINTR);
    // poll() reports errors and hang-ups unasked, so they count as ready too; a failed poll counts
    // as not ready.
    return result > 0;
}

} // namespace

bool Poll::readable() const { return ready(_fd, POLLIN); }
bool Poll::writable() const { return ready(_fd, POLLOUT); }

} // namespace AMQP
