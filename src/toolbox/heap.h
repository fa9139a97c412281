#pragma once

#include <cstddef>
#include <cstdint>

// When the process's heap gives freed memory back to the system: one policy
// for the whole process, its figures stated once here.
//
// The process builds one request after another, and what one frees is what
// the next takes again, however large: so the heap is never trimmed by
// itself while requests come (glibc's default would give back the top of
// the heap after every request, whose next one faults it all in again), and
// only blocks of `mapped` bytes and more are mapped apart, going back as
// they are freed (an ordinary request makes none; a large one's would leave
// holes in the heap, resident beside what is counted). What the heap keeps
// is given back here, in three places:
//   - settle(), at every look of a budget: once the whole count
//     (toolbox/memory.h) has fallen `slack` below the most it reached since
//     the heap last gave back (a large template's compile frees its working
//     memory, which the next would take anew beside it, of other sizes);
//   - ended(), as a request ends: where more than `slack` is resident beside
//     the counts, beyond what is resident beside them once the heap has
//     given back what it could (code, libraries, stacks);
//   - idle(), once the daemon has been idle a while: all but `kept` bytes
//     of the heap's free memory (what the next request after a pause is
//     likely to take again).
// givenBack() counts what every one of them gave back (the process's
// resident size before less after), for the metrics page.
//
// Threads: keep() once at start-up, before anything is built; the others on
// any thread (each trim at a time).

namespace Quillmere::Toolbox::Heap {

// Blocks of this size and more are mapped apart.
inline constexpr size_t mapped = size_t(4) << 20;
// Freed memory kept resident beside the counts while requests come.
inline constexpr int64_t slack = int64_t(32) << 20;
// Freed memory kept for the next requests once the process is idle.
inline constexpr size_t kept = size_t(64) << 20;

// Sets the heap's thresholds (see above). Process-wide.
void keep() noexcept;

// At a budget's look: gives back where the whole count has fallen `slack`
// below its high since the last time. Cheap unless it gives back.
void settle() noexcept;

// As a request ends: gives back where more than `slack` is resident beside
// the whole count beyond what stays resident beside it.
void ended() noexcept;

// When idle: gives back all but `kept` bytes of the heap's free memory.
void idle() noexcept;

// The bytes given back so far.
uint64_t givenBack() noexcept;

// The process's resident bytes (one read of /proc), 0 when unknown.
uint64_t resident() noexcept;

} // namespace Quillmere::Toolbox::Heap
