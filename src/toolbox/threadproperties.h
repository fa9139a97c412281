#pragma once

#include <pthread.h>
#include <thread>

// Sets properties of one thread; the thread-naming function is looked up in the
// running program on first use. Refers to the thread, does not own it.

namespace Quillmere::Toolbox {

class ThreadProperties {
public:
    // The given thread. REQUIRES: it has not been joined or detached yet.
    explicit ThreadProperties(std::thread& thread) : _thread(thread.native_handle()) {}

    // The calling thread.
    ThreadProperties() : _thread(pthread_self()) {}

    virtual ~ThreadProperties() = default;

    // Names the thread; false on any failure (a name over 15 bytes among them).
    bool setName(char const* name);

private:
    pthread_t _thread;
};

} // namespace Quillmere::Toolbox
