/*
 * Instantiates OnlineFile for Attachment once, matching the header's extern declaration.
 */
#include "responsive/onlineattachment.h"

namespace Quillmere::Responsive {

template class OnlineFile<Attachment>;

} // namespace Quillmere::Responsive
