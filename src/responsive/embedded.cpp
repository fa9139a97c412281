/*
 * Instantiates the embedded item list once for all its users.
 */
#include "responsive/embedded.h"

namespace Quillmere::Responsive {

template class FileList<EmbeddedItem>;

} // namespace Quillmere::Responsive
