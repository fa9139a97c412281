#pragma once

#include "myhtml/container.h"

#include <string>
#include <utility>

// A piece of raw HTML parsed as the content of a div element (HTML5 fragment
// parsing) and kept with its source. See container.h for ownership, output
// and threads, and tree.h for the scan the text passes first.

namespace Quillmere::MyHTML {

class Fragment : public Container {
public:
    // Keeps `text` (pass an rvalue to hand it over without a copy) and parses
    // it. Throws std::runtime_error "failed to parse fragment: ..." for a text
    // longer than `limit` bytes, and as Tree for text the scan refuses.
    explicit Fragment(std::string text, size_t limit = Handle::defaultLimit)
        : Container(std::move(text), true, limit)
    {
    }

    // The same for text already scanned: `verdict` is taken instead of a
    // second scan (see Tree).
    Fragment(std::string text, Html::Nesting::Verdict const& verdict, size_t limit = Handle::defaultLimit)
        : Container(std::move(text), true, limit, &verdict)
    {
    }
};

} // namespace Quillmere::MyHTML
