/*
 * Builds a chain of filters in which each one hands its output to the next and the last writes to
 * the target. Simple text enters the chain at _rtrim, while relaxed text enters at _merge and
 * passes through _trailing first. Blanks at the end of a call wait in _held until later text shows
 * whether a line ends there.
 */
#include "mime/auth/canonicalizebody.h"

namespace Quillmere::Mime {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isBreak(char c)
{
    return c == '\r' || c == '\n';
}

} // namespace

// The base receives the address of a member that is not constructed yet, so nothing may be written
// through it before this constructor ends.
CanonicalizeBody::CanonicalizeBody(Quillmere::Filter::Result* target, bool simple)
    : Filter(simple ? static_cast<Quillmere::Filter::Result*>(&_rtrim)
                    : static_cast<Quillmere::Filter::Result*>(&_merge)),
      _final(target, simple), _newlines(&_final, "\r\n", 2, 0), _rtrim(&_newlines, "\r\n"), _trailing(&_rtrim),
      _merge(&_trailing, " \t", " ")
{
}

// Members are destroyed in reverse order, so this one outlives the stages that feed it.
CanonicalizeBody::FinalBreak::~FinalBreak()
{
    if (_always || _written) _next->append("\r\n", 2, true);
}

size_t CanonicalizeBody::FinalBreak::process(char const* data, size_t size, bool stable)
{
    // An empty call must not set _written, or an empty relaxed body would gain a CR LF.
    if (size == 0) return 0;
    _written = true;
    return _next->append(data, size, stable);
}

size_t CanonicalizeBody::TrailingBlanks::process(char const* data, size_t size, bool stable)
{
    size_t total = 0;
    size_t p = 0;
    // The bytes from `run` up to `p` are still to be written unchanged.
    size_t run = 0;
    if (!_held.empty()) {
        while (p < size && isBlank(data[p])) ++p;
        if (p == size) {
            _held.append(data, size);
            return 0;
        }
        if (isBreak(data[p])) {
            run = p;
        } else {
            // Not stable, because _held is cleared right after; blanks that open this call follow
            // with the run, which still starts at 0.
            total += _next->append(_held.data(), _held.size(), false);
        }
        _held.clear();
    }
    while (p < size) {
        if (!isBlank(data[p])) {
            ++p;
            continue;
        }
        size_t end = p;
        while (end < size && isBlank(data[end])) ++end;
        if (end == size) {
            if (p > run) total += _next->append(data + run, p - run, stable);
            _held.assign(data + p, end - p);
            return total;
        }
        // For "a \r\n" this writes "a" and moves `run` to 2, which skips the blank.
        if (isBreak(data[end])) {
            if (p > run) total += _next->append(data + run, p - run, stable);
            run = end;
        }
        p = end;
    }
    if (size > run) total += _next->append(data + run, size - run, stable);
    return total;
}

} // namespace Quillmere::Mime
