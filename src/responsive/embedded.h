#pragma once

#include "responsive/embeddeditem.h"

// The embedded items of a document, in document order: what "embedded"
// gives, or the personalised copies of another list (see FileList).

namespace Quillmere::Responsive {

// Made once, in embedded.cpp.
extern template class FileList<EmbeddedItem>;
using Embedded = FileList<EmbeddedItem>;

} // namespace Quillmere::Responsive
