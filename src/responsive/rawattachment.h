#pragma once

#include "responsive/attachment.h"
#include "responsive/rawfile.h"

// An attachment whose bytes the document holds (see rawfile.h); preparing
// it never throws for the attachment's own sake.

namespace Quillmere::Responsive {

// Made once, in rawattachment.cpp.
extern template class RawFile<Attachment>;
using RawAttachment = RawFile<Attachment>;

} // namespace Quillmere::Responsive
