#include "filter/charset.h"

#include "filter/utf8.h"

#include <cerrno>
#include <stdexcept>
#include <strings.h>

namespace Quillmere::Filter {

namespace {

iconv_t const Failed = reinterpret_cast<iconv_t>(-1);
size_t const Error = static_cast<size_t>(-1);

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
constexpr char const* Utf8Replacement = "\xEF\xBF\xBD";

// An incomplete character longer than this is not waited for: no character
// set that iconv knows has characters this long, so the bytes are invalid.
constexpr size_t LongestPending = 32;

iconv_t open(char const* target, char const* source)
{
    std::string to = std::string(target) + "//TRANSLIT";
    return iconv_open(to.c_str(), source);
}

// The number of bytes before the first one that starts a form beyond
// U+10FFFF: a lead byte from 0xF5 on (the old five- and six-byte forms
// among them), or 0xF4 followed by 0x90 or more. glibc's UTF-8 reader takes
// such forms and its UTF-8 writer writes them again, so without this check
// they would pass into text that claims to be UTF-8. (A 0xF4 that ends the
// bytes is left to iconv: it waits for the next call like any cut
// character.)
size_t beforeBeyondUnicode(char const* data, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        auto const c = static_cast<unsigned char>(data[i]);
        if (c >= 0xF5) return i;
        if (c == 0xF4 && i + 1 < size && static_cast<unsigned char>(data[i + 1]) >= 0x90) return i;
    }
    return size;
}

} // namespace

Charset::Charset(Result* next, char const* target, char const* source)
    : Filter(next), _handle(open(target, source)), _target(target),
      _utf8Source(strcasecmp(source, "utf-8") == 0 || strcasecmp(source, "utf8") == 0)
{
    if (_handle == Failed) throw std::runtime_error("Conversion not possible");
}

Charset::~Charset()
{
    finish();
    iconv_close(_handle);
}

size_t Charset::replace()
{
    if (_replacement.empty()) {
        if (strcasecmp(_target.c_str(), "utf-8") == 0 || strcasecmp(_target.c_str(), "utf8") == 0) {
            _replacement.assign(Utf8Replacement, 3);
        } else {
            // Made once through a conversion of its own, so that the state of
            // the main one is left alone.
            iconv_t handle = open(_target.c_str(), "UTF-8");
            if (handle != Failed) {
                char in[] = "\xEF\xBF\xBD";
                char* from = in;
                size_t fromSize = 3;
                char out[32];
                char* to = out;
                size_t toSize = sizeof out;
                if (iconv(handle, &from, &fromSize, &to, &toSize) != Error &&
                    iconv(handle, nullptr, nullptr, &to, &toSize) != Error) {
                    _replacement.assign(out, static_cast<size_t>(to - out));
                }
                iconv_close(handle);
            }
            if (_replacement.empty()) _replacement.assign(1, '?');
        }
    }
    return _next->append(_replacement.data(), _replacement.size(), false);
}

size_t Charset::process(char const* data, size_t size, bool)
{
    if (size == 0) return 0;
    if (!_pending.empty()) {
        std::string joined = std::move(_pending);
        _pending.clear();
        joined.append(data, size);
        return convert(joined.data(), joined.size());
    }
    return convert(data, size);
}

size_t Charset::convert(char const* data, size_t size)
{
    size_t total = 0;
    // iconv takes a non-const pointer but does not write through it.
    char* in = const_cast<char*>(data);
    size_t inSize = size;
    char buffer[1024];
    while (inSize > 0) {
        // iconv converts the run up to the next byte that is replaced
        // whatever it says.
        size_t const run = _utf8Source ? beforeBeyondUnicode(in, inSize) : inSize;
        if (run == 0) {
            total += replace();
            ++in;
            --inSize;
            continue;
        }
        size_t left = run;
        char* out = buffer;
        size_t outSize = sizeof buffer;
        size_t result = iconv(_handle, &in, &left, &out, &outSize);
        int error = errno;
        inSize -= run - left;
        if (out != buffer) total += _next->append(buffer, static_cast<size_t>(out - buffer), false);
        if (result != Error) continue;
        if (error == E2BIG) {
            if (out == buffer) break;
            continue;
        }
        // A character cut at the end of the bytes waits for the next call;
        // one cut short by a replaced byte is invalid.
        if (error == EINVAL && left == inSize && inSize <= LongestPending) {
            _pending.assign(in, inSize);
            break;
        }
        if (error == EILSEQ || error == EINVAL) {
            // From UTF-8, one replacement for each maximal subpart, the one
            // rule of Utf8::repaired; other sets go on byte by byte.
            size_t const skip = _utf8Source ? Utf8::subpart(in, inSize) : 1;
            total += replace();
            in += skip;
            inSize -= skip;
            continue;
        }
        break;
    }
    return total;
}

size_t Charset::finish()
{
    size_t total = 0;
    if (!_pending.empty()) {
        // A cut UTF-8 character may hold more than one maximal subpart
        // ("E0 80": iconv waits on any continuation byte).
        size_t at = 0;
        do {
            total += replace();
            at += _utf8Source ? Utf8::subpart(_pending.data() + at, _pending.size() - at) : _pending.size();
        } while (at < _pending.size());
        _pending.clear();
    }
    // Brings a stateful target (one with shift sequences) back to its
    // initial state, as a complete text must end.
    char buffer[64];
    char* out = buffer;
    size_t outSize = sizeof buffer;
    iconv(_handle, nullptr, nullptr, &out, &outSize);
    if (out != buffer) total += _next->append(buffer, static_cast<size_t>(out - buffer), false);
    return total;
}

size_t Charset::flush()
{
    size_t total = finish();
    return total + _next->flush();
}

} // namespace Quillmere::Filter
