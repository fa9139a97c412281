#pragma once

#include "filter/result.h"

#include <cstddef>
#include <string>

// One word of header text, read as an RFC 2047 encoded word when it is one:
// "=?", a character set (an RFC 2231 language suffix "*lang" is dropped),
// "?", "q" or "b" in either case, "?", the encoded text, "?=". Any other
// word is plain.
//
// Points into the caller's bytes, which must outlive it. A plain value:
// intentionally copyable; no shared state, so separate words may be written
// from separate threads.

namespace Quillmere::Filter {

class MimeWord {
public:
    // Reads the word of `size` bytes at `data`; `stable` is the chain's flag
    // for those bytes.
    MimeWord(char const* data, size_t size, bool stable);

    // Writes the word into `out`: a plain word unchanged (with its `stable`
    // flag), an encoded word decoded and converted into the character set
    // `target` (characters it lacks are transliterated).
    //
    // In Q text "_" is a blank and "=" with two hex digits the byte they
    // stand for; a malformed escape is taken as written. B text is base64.
    // Bytes that are not valid in the word's character set become U+FFFD.
    // An encoded word that cannot be converted (a character set that iconv
    // does not know, or base64 that cannot be read for want of OpenSSL) is
    // written as it stands, as RFC 2047 asks. A failure in the middle of the
    // decoding leaves what was written before it and returns 0.
    size_t write(char const* target, Result* out) const;

    // The character set named by the word (empty for a plain word).
    std::string const& charset() const { return _charset; }

    // 'q' or 'b' for an encoded word, 0 for a plain one.
    char encoding() const { return _encoding; }

    // True for an encoded word.
    bool encoded() const { return _encoding != 0; }

    // The encoded text between the third "?" and the closing "?=" (the whole
    // word when plain).
    char const* data() const { return _data; }
    size_t size() const { return _size; }

    // The chain's flag for the word's bytes.
    bool stable() const { return _stable; }

private:
    size_t writeAsIs(Result* out) const;

    std::string _charset;
    char _encoding = 0;
    char const* _data;
    size_t _size;
    bool _stable;
    // The whole word.
    char const* _word;
    size_t _wordSize;
};

} // namespace Quillmere::Filter
