#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "karvolin/source.h"

// A template text held in memory: the usual source of a Template. The
// buffer keeps its own copy of the text. Immutable once made, so several
// threads may read one buffer. Not copyable (like every Source).

namespace Karvolin {

class Buffer : public Source {
public:
    // Copies `size` bytes at `data`; any bytes, NUL included.
    // REQUIRES: data is not null unless size is 0.
    Buffer(char const* data, size_t size, std::int64_t version);

    // Takes the text over.
    Buffer(std::string text, std::int64_t version) noexcept;

    ~Buffer() override;

    // The empty string: a buffer is no library.
    char const* name() const override { return ""; }
    char const* data() const override { return _text.data(); }
    size_t size() const override { return _text.size(); }

private:
    std::string _text;
};

} // namespace Karvolin
