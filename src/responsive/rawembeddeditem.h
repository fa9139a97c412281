#pragma once

#include "responsive/embeddeditem.h"
#include "responsive/rawfile.h"

// An embedded item whose bytes the document holds (see rawfile.h);
// preparing it throws "Invalid content-id: " and the id text for an id it
// cannot carry.

namespace Quillmere::Responsive {

// Made once, in rawembeddeditem.cpp.
extern template class RawFile<EmbeddedItem>;
using RawEmbeddedItem = RawFile<EmbeddedItem>;

} // namespace Quillmere::Responsive
