/*
 * Supplies the attachment members that code including the header links against.
 */
#include "responsive/rawattachment.h"

namespace Quillmere::Responsive {

template class RawFile<Attachment>;

} // namespace Quillmere::Responsive
