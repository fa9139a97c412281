#pragma once

#include "filter/filter.h"

#include <iconv.h>
#include <string>

// A stage that converts text from one character set into another through
// iconv. Characters that the target set lacks are transliterated (iconv's
// "//TRANSLIT"), or written as "?" where no transliteration exists.
//
// A multibyte character cut by a call boundary is kept back and converted
// whole in the next call. A byte that cannot start a character of the source
// set is replaced by U+FFFD (in the target set, or its transliteration) and
// the conversion goes on with the byte after it; from UTF-8 each maximal
// subpart of an ill-formed sequence is replaced once, as Utf8::repaired
// does, and the lead bytes of forms beyond U+10FFFF, which iconv would take,
// are replaced too. When the stage is flushed or destroyed, a character still
// incomplete is written as U+FFFD (from UTF-8, one per maximal subpart) and a
// stateful target set is brought back to its initial shift state, so nothing
// held back is lost.
//
// Owns its conversion descriptor. Destroying the stage writes what it holds
// to the next object, so it must be destroyed before that object. Not
// copyable or movable, not thread-safe.

namespace Quillmere::Filter {

class Charset final : public Filter {
public:
    // Converts from `source` to `target` (names as iconv knows them, in any
    // case). Throws std::runtime_error "Conversion not possible" when iconv
    // cannot convert between the two. REQUIRES: next is not null and
    // outlives this stage; both names are not null.
    Charset(Result* next, char const* target, char const* source);

    // Writes what is held back (see the class comment) and closes the
    // conversion.
    ~Charset() override;

    using Filter::append;
    using Filter::process;

    // The same as process(), without a second dispatch.
    size_t append(char const* data, size_t size, bool stable) override { return process(data, size, stable); }

    // Converts the bytes; the converted text is passed on with `stable`
    // false.
    size_t process(char const* data, size_t size, bool stable) override;

    // Writes what is held back, then flushes the next object.
    size_t flush() override;

private:
    size_t convert(char const* data, size_t size);
    size_t replace();
    size_t finish();

    iconv_t _handle;
    // An incomplete character kept from the end of the last call.
    std::string _pending;
    // The target set as given, for making the replacement character.
    std::string _target;
    // U+FFFD in the target set; made on first use.
    std::string _replacement;
    // Whether the source is UTF-8, whose forms beyond U+10FFFF iconv lets
    // through.
    bool _utf8Source;
};

} // namespace Quillmere::Filter
