#pragma once

#include "responsive/attachment.h"

// The attachments of a document, in document order: what "attachments"
// gives, or the personalised copies of another list (see FileList).

namespace Quillmere::Responsive {

// Made once, in attachments.cpp.
extern template class FileList<Attachment>;
using Attachments = FileList<Attachment>;

} // namespace Quillmere::Responsive
