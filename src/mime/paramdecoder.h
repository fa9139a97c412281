#pragma once

#include "filter/charset.h"
#include "filter/hexdecode.h"
#include "filter/string.h"

#include <cstddef>
#include <string>

// The pieces of an RFC 2231 extended parameter value, and the chain that
// turns its percent-escaped bytes into UTF-8.

namespace Quillmere::Mime {

// An extended value text split at its two apostrophes: charset, language
// (dropped) and the escaped bytes that follow.
//
// Owns the charset name; the rest is a view into the split text, which must
// outlive it. A value: intentionally copyable.
class ParamCharset {
public:
    // Splits `size` bytes at `data`. Throws std::runtime_error "no charset
    // found" without a first apostrophe and "no language found" without a
    // second one.
    ParamCharset(char const* data, size_t size);

    ParamCharset(ParamCharset const&) = default;
    ParamCharset& operator=(ParamCharset const&) = default;
    virtual ~ParamCharset() = default;

    // The declared charset (possibly empty).
    std::string const& charset() const { return _charset; }

    // The escaped bytes after the second apostrophe.
    char const* rest() const { return _rest; }
    size_t restSize() const { return _restSize; }

private:
    std::string _charset;
    char const* _rest = nullptr;
    size_t _restSize = 0;
};

// Percent-escaped bytes of one charset in, UTF-8 appended to a caller's
// string out: a HexDecode stage feeding a Charset stage (iconv, with
// transliteration) feeding a String sink. An escape or a character cut
// between two appends is completed by the next one, so the pieces of a
// continued value may be fed one after the other.
//
// Does not own the target string, which must outlive it. Destroying it
// writes what it still holds. Not copyable, not thread-safe.
class ParamDecoder {
public:
    // Converts from `charset` into UTF-8 appended to `target`; an empty
    // name (RFC 2231 lets the charset be left out) is taken as US-ASCII
    // rather than as iconv's locale set. Throws std::runtime_error
    // "Conversion not possible" when iconv knows no such conversion.
    // REQUIRES: target and charset are not null.
    ParamDecoder(std::string* target, char const* charset)
        : _sink(target), _charset(&_sink, "utf-8", *charset == '\0' ? "us-ascii" : charset), _hex(&_charset)
    {
    }

    ParamDecoder(ParamDecoder const&) = delete;
    ParamDecoder& operator=(ParamDecoder const&) = delete;
    virtual ~ParamDecoder() = default;

    // Decodes and converts `size` bytes at `data`.
    void append(char const* data, size_t size) { _hex.append(data, size, false); }

    // Writes what is held back (an open escape as it stands, an incomplete
    // character as U+FFFD), so that text may be appended to the target.
    void flush() { _hex.flush(); }

private:
    // Declared from the sink up, so that they are destroyed from the first
    // stage down.
    Filter::String _sink;
    Filter::Charset _charset;
    Filter::HexDecode _hex;
};

} // namespace Quillmere::Mime
