/*
 * Supplies the embedded item members that code including the header links against.
 */
#include "responsive/rawembeddeditem.h"

namespace Quillmere::Responsive {

template class RawFile<EmbeddedItem>;

} // namespace Quillmere::Responsive
