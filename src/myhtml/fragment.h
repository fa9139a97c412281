#pragma once

#include "myhtml/container.h"

#include <string>
#include <utility>

// A piece of raw HTML parsed as the content of a div element (HTML5 fragment
// parsing) and kept with its source. See container.h for ownership, output
// and threads.

namespace Quillmere::MyHTML {

class Fragment : public Container {
public:
    // Keeps `text` (pass an rvalue to hand it over without a copy) and parses
    // it. Throws std::runtime_error "failed to parse fragment: ..." for a text
    // longer than `limit` bytes.
    explicit Fragment(std::string text, size_t limit = Handle::defaultLimit)
        : Container(std::move(text), true, limit)
    {
    }
};

} // namespace Quillmere::MyHTML
