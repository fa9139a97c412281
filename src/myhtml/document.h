#pragma once

#include "myhtml/container.h"

#include <string>
#include <utility>

// Raw HTML of a whole message body. Parsed exactly like a Fragment (as the
// content of a div element, so no html, head or body elements are implied
// and the output keeps the source's own); the two differ only by class, which
// their owners use to tell them apart. See container.h.

namespace Quillmere::MyHTML {

class Document : public Container {
public:
    // Keeps `text` and parses it; throws as Fragment does.
    explicit Document(std::string text, size_t limit = Handle::defaultLimit)
        : Container(std::move(text), true, limit)
    {
    }

    // The same for text already scanned (see Fragment).
    Document(std::string text, Html::Nesting::Verdict const& verdict, size_t limit = Handle::defaultLimit)
        : Container(std::move(text), true, limit, &verdict)
    {
    }
};

} // namespace Quillmere::MyHTML
