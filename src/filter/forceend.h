#pragma once

#include "filter/filter.h"

// A stage that makes sure its output ends with a fixed text: it passes its
// input on unchanged and, when it is destroyed, writes whatever part of the
// text the output does not already end with. With "\r\n": an output ending
// in "\r\n" gets nothing, one ending in "\r" gets "\n", an empty output gets
// the whole "\r\n". The text is not copied: it must outlive the stage and is
// passed on as stable, so in practice it is a string literal.
// Not thread-safe.

namespace Quillmere::Filter {

class ForceEnd final : public Filter {
public:
    // REQUIRES: next is not null and outlives this stage; text stays valid.
    ForceEnd(Result* next, char const* text, size_t size) : Filter(next), _text(text), _size(size) {}

    // Writes the missing end of the text to the next object.
    ~ForceEnd() override;

    using Filter::append;
    using Filter::process;

    // The same as process(), without a second dispatch.
    size_t append(char const* data, size_t size, bool stable) override { return process(data, size, stable); }

    size_t process(char const* data, size_t size, bool stable) override;

    // How many leading bytes of the text the output currently ends with.
    size_t matched() const { return _matched; }

private:
    // Whether the output, after `data` is added to it, ends with the first
    // `k` bytes of the text.
    bool endsWith(char const* data, size_t size, size_t k) const;

    char const* _text;
    size_t _size;
    size_t _matched = 0;
};

} // namespace Quillmere::Filter
