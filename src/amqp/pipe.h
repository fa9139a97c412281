#pragma once

// A pipe made with pipe2() and close-on-exec; the destructor closes both
// ends. The resolver thread wakes the event loop through it. Raises
// std::runtime_error with the system's text when it cannot be made.
// Not copyable.

namespace AMQP {

class Pipe {
public:
    Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    virtual ~Pipe();

    int in() const { return _fds[0]; }
    int out() const { return _fds[1]; }

private:
    int _fds[2];
};

// One readiness test of a descriptor, never blocking.
class Poll {
public:
    explicit Poll(int fd) : _fd(fd) {}
    virtual ~Poll() = default;
    bool readable() const;
    bool writable() const;

private:
    int _fd;
};

} // namespace AMQP
