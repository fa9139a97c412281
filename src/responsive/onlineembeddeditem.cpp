/*
 * Instantiates OnlineFile for EmbeddedItem once, matching the header's extern declaration.
 */
#include "responsive/onlineembeddeditem.h"

namespace Quillmere::Responsive {

template class OnlineFile<EmbeddedItem>;

} // namespace Quillmere::Responsive
