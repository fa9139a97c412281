#pragma once

#include "filter/filter.h"

// A stage that passes its input on unchanged and, when it is destroyed,
// writes a fixed text after it (for example the final line break of a
// base64 body). The text is not copied: it must outlive the stage and is
// passed on as stable, so in practice it is a string literal.
// Not thread-safe.

namespace Quillmere::Filter {

class Append final : public Filter {
public:
    // REQUIRES: next is not null and outlives this stage; text stays valid.
    Append(Result* next, char const* text, size_t size) : Filter(next), _text(text), _size(size) {}

    // Writes the text to the next object.
    ~Append() override;

    using Filter::append;
    using Filter::process;

    // The same as process(), without a second dispatch.
    size_t append(char const* data, size_t size, bool stable) override { return process(data, size, stable); }

private:
    char const* _text;
    size_t _size;
};

} // namespace Quillmere::Filter
