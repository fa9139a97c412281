#pragma once

#include "openssl/exception.h"

// Internal to the OpenSSL classes: turning the thread's error queue into an
// exception. A failing OpenSSL call may queue several errors; the oldest is
// the one reported, and the others are dropped with it, so that nothing of
// one failure is left behind to be reported as the reason of a later one.

namespace Quillmere::OpenSSL::Internal {

// The oldest queued error as an Exception; the queue is empty afterwards.
Exception takeError();

// Empties the thread's error queue.
void clearErrors();

} // namespace Quillmere::OpenSSL::Internal
