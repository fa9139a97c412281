#pragma once

#include "event/loop.h"

// The thread check of the broker layer's objects. They are made on one
// thread (the process's, before the broker thread runs) and used on
// another from then on, so they cannot tell their thread by themselves:
// their owner names the loop they live on (bindTo(loop) of each class), and
// from then on every public member states at its entry that it runs on
// that loop's thread. Debug builds stop the process with the place of the
// call when it does not (EVENT_ON_LOOP_THREAD: a loop that no thread has
// claimed is any thread's); an object bound to no loop checks nothing.

#ifdef NDEBUG
#define RABBIT_ON_BOUND_THREAD(loop) static_cast<void>(0)
#else
// `loop` (an Event::Loop const pointer, null for none) is evaluated twice.
#define RABBIT_ON_BOUND_THREAD(loop) ((loop) == nullptr ? static_cast<void>(0) : EVENT_ON_LOOP_THREAD(loop))
#endif
