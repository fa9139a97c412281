/*
 * Holds the single explicit instantiation of the list of attachments.
 */
#include "responsive/attachments.h"

namespace Quillmere::Responsive {

template class FileList<Attachment>;

} // namespace Quillmere::Responsive
