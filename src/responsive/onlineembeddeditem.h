#pragma once

#include "responsive/embeddeditem.h"
#include "responsive/onlinefile.h"

// An embedded item whose bytes are loaded when the message is built (see
// onlinefile.h). Problems, as prepare() and the load report them, in the
// order they are checked:
//   "Embedded: Item without url."  the address renders empty
//   "Invalid content-id: <id>"  the id is not of the angle-bracket form;
//       nothing is loaded
//   "Embedded: Unable to retrieve item <address>"  the download failed
//       (not reported with OutputFlags::lenient: the item is then left out
//       silently)

namespace Quillmere::Responsive {

// Made once, in onlineembeddeditem.cpp.
extern template class OnlineFile<EmbeddedItem>;
using OnlineEmbeddedItem = OnlineFile<EmbeddedItem>;

} // namespace Quillmere::Responsive
