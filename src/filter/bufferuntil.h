#pragma once

#include "filter/buffersize.h"
#include "filter/filter.h"
#include "filter/internal.h"

#include <string>

// A stage that delivers its input word by word: every run of bytes between
// two break bytes reaches the next object in one call, however the text was
// cut into calls. A word cut by a call boundary is kept back (copied) until
// its break arrives or the stage is flushed or destroyed; words that arrive
// whole are passed by pointer with the input's flag. The break bytes
// themselves are dropped, and consecutive breaks produce empty calls (the
// folding writers put a Strip behind this stage to drop them). The NUL byte
// always counts as a break.
//
// Destroying the stage passes the held word on and flushes the next object.
// Not thread-safe.

namespace Quillmere::Filter {

class BufferUntil final : public Filter {
public:
    // `breaks` is a NUL-terminated text of break bytes, read once, here.
    // REQUIRES: next is not null and outlives this stage.
    BufferUntil(Result* next, char const* breaks) : Filter(next), _breaks(breaks, true) {}

    // Passes the held word on (if any) and flushes the next object.
    ~BufferUntil() override;

    using Filter::append;
    using Filter::process;

    // The same as process(), without a second dispatch.
    size_t append(char const* data, size_t size, bool stable) override { return process(data, size, stable); }

    size_t process(char const* data, size_t size, bool stable) override;

    // Passes the held word on (if any), then flushes the next object.
    size_t flush() override;

    // The unfinished word kept back from earlier calls.
    std::string const& held() const { return _held; }

    // The bytes and characters counted for the held word. Once a held word
    // has been passed on this restarts at 1 and 1, not 0, so the next held
    // word counts one more than it holds; WordWrap::size() reports the
    // position from it, and the writers nested in a WordWrap fold by that.
    BufferSize const& heldSize() const { return _heldSize; }

    // The work of process() with each word handed to `emit` instead of the
    // next object: a composite stage whose next object is known uses this to
    // call it directly, word by word. `emit` takes the word's data, size and
    // stable flag, and whether the word lies in `data` (rather than in the
    // held copy), and returns a count.
    template <typename Emit>
    size_t run(char const* data, size_t size, bool stable, Emit&& emit);

    // Adds `size` bytes at `data` to the held word as they are: break bytes
    // among them do not end the word. The word is passed on with the next
    // break, flush or destruction, like any held word. (For a composite
    // stage that delivers held words itself, see WordWrap::literal().)
    void hold(char const* data, size_t size)
    {
        _held.append(data, size);
        _heldSize.add(data, size);
    }

    // Hands the held word, if any, to `emit` (as run() does at a break) and
    // returns its count; 0 when nothing is held.
    template <typename Emit>
    size_t releaseHeld(Emit&& emit)
    {
        return _held.empty() ? 0 : release(emit);
    }

private:
    template <typename Emit>
    size_t release(Emit&& emit);

    Internal::ByteSet _breaks;
    std::string _held;
    BufferSize _heldSize;
};

template <typename Emit>
size_t BufferUntil::release(Emit&& emit)
{
    // The held word goes out before it is emptied: `emit` may look at the
    // stage again (for its position) while the word is on its way.
    size_t total = emit(_held.data(), _held.size(), false, false);
    _held.clear();
    _heldSize = BufferSize(1, 1);
    return total;
}

template <typename Emit>
size_t BufferUntil::run(char const* data, size_t size, bool stable, Emit&& emit)
{
    if (size == 0) return 0;
    size_t total = 0;
    char const* end = data + size;
    char const* word = data;
    for (;;) {
        char const* stop = _breaks.find(word, end);
        if (stop == end) break;
        if (_held.empty()) {
            total += emit(word, static_cast<size_t>(stop - word), stable, true);
        } else {
            _held.append(word, static_cast<size_t>(stop - word));
            total += release(emit);
        }
        word = stop + 1;
    }
    if (word != end) {
        _held.append(word, static_cast<size_t>(end - word));
        _heldSize.add(word, static_cast<size_t>(end - word));
    }
    return total;
}

} // namespace Quillmere::Filter
