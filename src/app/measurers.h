#pragma once

#include "event/handler.h"
#include "event/loop.h"
#include "event/watcher.h"
#include "toolbox/memory.h"

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The daemon's measuring processes (image/measuring.h): pictures that only
// MagickWand measures are pinged and read there, never on the main loop, so
// that other requests are built and answered while one is measured, and so
// that whatever the libraries under MagickWand take for a picture can be
// stopped from outside: each step within what its picture's request was
// given for it, which the kernel holds the process to, the picture within
// its processor time, and the process ended at once when the picture is no
// longer wanted (its request ended, its try stopped) or takes too long.
//
// A picture (Picture, its request's side) goes through two steps, each
// granted before it starts, on the main loop: its ping, at the price its
// headers tell, then its read, at the price the ping found. Each step is
// charged to the picture's account while it runs, its bytes with what it
// was granted, and what the processes hold themselves is charged to the
// process's own account, as the daemon's own memory is: so the daemon's
// count, and the limit that holds on it, covers every process it starts.
//
// At most `processes` run at once, started as pictures come and kept for
// the next (starting one costs tens of milliseconds of loading libraries);
// pictures wait for a free one in the order they came. A process that
// crashed, took more than it was given, or was ended is not used again;
// the next picture starts another.
//
// Threads: the main loop's, but the figures read by the metrics page, on
// any thread. Ownership: pictures are not owned; one stays alive until it
// has ended or was cancelled. Not copyable.

class Measurers : private Quillmere::Event::TimerHandler {
public:
    enum class Step { ping, read };

    // What a picture's measure came to.
    struct Result {
        enum class Outcome {
            // Its size (width and height).
            measured,
            // No picture MagickWand can measure (or none could be measured:
            // reason says why).
            notPicture,
            // The step took more than it was given.
            memory,
            // The picture took more than its processor time.
            time,
            // The process ended in the step (reason: its signal).
            crashed,
            // A step was not granted: the picture knows why.
            declined,
        };
        Outcome outcome = Outcome::notPicture;
        Step step = Step::ping;
        // What the step was priced at and granted.
        uint64_t price = 0;
        uint64_t given = 0;
        std::size_t width = 0;
        std::size_t height = 0;
        std::string reason;
    };

    // One picture to measure: its request's side, called on the main loop.
    class Picture {
    public:
        // Its bytes, the same at every call, alive until it has ended.
        virtual std::string_view bytes() const = 0;
        // The account its steps are charged to while they run.
        virtual Quillmere::Toolbox::Memory::Tag account() const = 0;
        // Before `step` starts, priced at `price`: what it may take, or
        // nullopt where it is not made (a refusal of the picture's own,
        // which then ends, declined). Must not throw, cancel or measure.
        virtual std::optional<uint64_t> grant(Step step, uint64_t price) = 0;
        // The end, once (never after cancel()). The picture may go.
        virtual void ended(Result const& result) = 0;

    protected:
        ~Picture() = default;
    };

    // At most this many processes at once.
    static constexpr unsigned processes = 2;
    // The processor seconds of one picture's ping and read together.
    static constexpr unsigned seconds = 10;
    // The most a picture's steps may last on the clock, however busy the
    // machine: a process that neither uses its processor time nor answers
    // is ended then.
    static constexpr double wallSeconds = 60;

    // Starts the program at `program` on `loop` (the main loop) as pictures
    // come. REQUIRES: the loop outlives this.
    Measurers(Quillmere::Event::Loop* loop, std::string program);
    Measurers(Measurers const&) = delete;
    Measurers& operator=(Measurers const&) = delete;
    // Ends every process; pictures still waiting or measured are not told.
    ~Measurers() override;

    // The program beside the running executable (image/measuring.h).
    static std::string besideThisProgram();

    // Measures `picture`: its end comes through Picture::ended(), at once
    // where its bytes are no picture MagickWand may read.
    void measure(Picture* picture);
    // Forgets `picture` (waiting or in a step, whose process is ended at
    // once): it does not hear of its end.
    void cancel(Picture* picture);

    // Pictures waiting or in a step, and the processes running. Any thread.
    uint64_t measuring() const { return _measuring.load(std::memory_order_relaxed); }
    uint64_t running() const { return _running.load(std::memory_order_relaxed); }

private:
    class Process;

    struct Waiting {
        Picture* picture;
        uint64_t price;
    };

    // Starts waiting pictures on free processes, and a process for them
    // where none is free (one starting at a time).
    void pump();
    // Starts a process; false where none could be started.
    bool spawn();
    // No process could start (`reason`): none is started for a while, and
    // the pictures waiting end as no picture measured.
    void unavailable(std::string const& reason);
    // Takes the processes that have ended out of the pool in the loop's
    // next turn (never inside one of their own calls).
    void sweep();
    void onExpired() override;
    void tally();

    Quillmere::Event::Loop* _loop;
    std::string _program;
    std::vector<std::unique_ptr<Process>> _processes;
    std::deque<Waiting> _waiting;
    // Until when no process is started after one could not start (the
    // loop's time), and why.
    double _unavailableUntil = 0;
    std::string _unavailable;
    Quillmere::Event::TimerWatcher _sweep;
    std::atomic<uint64_t> _measuring{0};
    std::atomic<uint64_t> _running{0};

    friend class Process;
};
