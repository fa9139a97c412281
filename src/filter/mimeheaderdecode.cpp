/*
 * Puts header text back together word by word, with the Decoder remembering the previous word to
 * choose the separator.
 */
#include "filter/mimeheaderdecode.h"

#include "filter/mimeword.h"

namespace Quillmere::Filter {

namespace {

// The bytes at which words break, and the bytes dropped between them.
constexpr char const* Blanks = " \r\n\t";

} // namespace

size_t MimeHeaderDecode::Decoder::process(char const* word, size_t size, bool stable)
{
    if (size == 0) return 0;
    MimeWord parsed(word, size, stable);
    size_t total = 0;
    // The words encoded, encoded, plain get one blank, ahead of the plain one.
    if (_words > 0 && !(parsed.encoded() && _lastEncoded)) total += _next->append(" ", 1, true);
    total += parsed.write(_charset.c_str(), _next);
    _lastEncoded = parsed.encoded();
    ++_words;
    return total;
}

// The base is built first, so it is given the address of a member not yet constructed.
MimeHeaderDecode::MimeHeaderDecode(Result* out, char const* charset)
    : Filter(&_bufferUntil),
      _decoder(out, charset),
      _strip(&_decoder, Blanks),
      _bufferUntil(&_strip, Blanks)
{
}

} // namespace Quillmere::Filter
