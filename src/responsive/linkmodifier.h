#pragma once

#include "responsive/modifier.h"

// A modifier that may read and rewrite every link of a document (the links
// of blocks, links in raw HTML, social platform links) through a Link
// handle. See modifier.h.

namespace Quillmere::Responsive {

class Link;

class LinkModifier : public virtual Modifier {
public:
    bool isLinkModifier() const override { return true; }

    // Looks at one link and may change its address or attributes. The handle
    // is valid during the call only.
    virtual void replaceLink(Link& link) = 0;
};

} // namespace Quillmere::Responsive
