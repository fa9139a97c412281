#pragma once

#include <cstddef>
#include <cstdint>

// The measuring process: a program of the daemon's own (glimmerant-measure)
// that pings and reads pictures through MagickWand (Probe) for the daemon,
// one at a time, each step under limits the kernel keeps, so that a picture
// the libraries under MagickWand decode without end (a text chunk that
// inflates to gigabytes, a coefficient buffer sized by a stream rather than
// by the headers, scans repeated a thousand times) can be stopped from
// outside: its memory by the data limit of its step, its time by the
// processor time of the picture, and at any moment by the daemon, which
// ends the process. A crash is the picture's, never the daemon's.
//
// The daemon and the process talk over one socket of ordered, delimited
// messages (SOCK_SEQPACKET), fixed in size and of this build's layout (both
// ends are the same build): the daemon orders, the process reports.
//   - At its start the process loads MagickWand, sets its limits and reads
//     a few small pictures of every format it reads, so that every coder
//     is loaded before any step is held to what it was given; then it
//     reports ready (or ends: MagickWand cannot be bounded here).
//   - ping: the picture's bytes follow the order in its message where they
//     are few (inlineBytes at the most), else come as a memory file passed
//     with it; the process pings them within `memory` bytes of data beyond
//     what it holds, and within `seconds` of processor time for the ping
//     and the read together, and reports the read's price, or that the
//     bytes are no picture it can measure, or that the ping took more than
//     it was given.
//   - read: reads the picture within `memory` bytes, and reports its size,
//     or that it is no picture, or that the read took more than it was
//     given. drop: forgets the picture unread.
// A step that took more than it was given (an allocation refused, or
// ImageMagick refusing its pixel caches) is reported at once, and the
// process then ends: whatever the libraries were doing when their memory
// ran out is left behind with it. A picture that takes more processor time
// than it was given ends the process (SIGXCPU). Every report says what the
// process holds resident of its own, the picture's bytes but, so that the
// daemon counts it (as it counts its own heap, not the libraries it maps).
//
// The process ends when the daemon closes the socket, or when the daemon
// itself ends (its parent's death kills it).
//
// Thread safety: serve() runs the process's one thread.

namespace Quillmere::Image {

class Measuring {
public:
    // What the daemon orders.
    enum class Step : std::uint32_t { ping = 1, read = 2, drop = 3 };

    struct Order {
        Step step;
        // ping: the processor seconds of the picture's ping and read.
        std::uint32_t seconds;
        // ping: the picture's bytes, after the order or in the memory file
        // that comes with it.
        std::uint64_t size;
        // ping, read: the bytes of data the step may take beyond what the
        // process holds before it.
        std::uint64_t memory;
    };

    // What the process reports.
    enum class Outcome : std::uint32_t { ready = 1, priced = 2, measured = 3, notPicture = 4, memory = 5 };

    struct Report {
        Outcome outcome;
        std::uint32_t unused;
        // priced: the read's price.
        std::uint64_t price;
        // measured: the picture's size.
        std::uint64_t width;
        std::uint64_t height;
        // What the process holds resident of its own (its anonymous
        // pages), the picture's bytes but; of that, what its heap keeps
        // free for the next pictures; and the most it has held in all since
        // it started.
        std::uint64_t resident;
        std::uint64_t kept;
        std::uint64_t peak;
    };

    // The name of the program, found beside the daemon's own.
    static constexpr char const* program = "glimmerant-measure";
    // The descriptor of the socket in the measuring process.
    static constexpr int socket = 3;
    // The most bytes of a picture that follow its order in its message (a
    // socket's buffers take them at once): a memory file for each costs more
    // than the picture's whole measure where it is small.
    static constexpr std::size_t inlineBytes = std::size_t(64) << 10;

    // Serves the daemon on `socket` until it closes it; the process's exit
    // status.
    static int serve(int socket);

    // Called by the process's allocator for an allocation it refused: in a
    // step, the step took more than it was given, which is reported at once,
    // and the process ends there (whatever a library would do next without
    // its memory, drop what it decodes or go on, is of no use). Allocates
    // nothing.
    static void refused() noexcept;
};

} // namespace Quillmere::Image
