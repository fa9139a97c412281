#pragma once

#include "responsive/attachment.h"
#include "responsive/onlinefile.h"

// An attachment whose bytes are loaded when the message is built (see
// onlinefile.h). Problems, as prepare() and the load report them:
//   "Attachment: Attachment without url."  the address renders empty
//   "Attachment: Unable to retrieve attachment <address>"  the download
//       failed (not reported with OutputFlags::lenient: the file is then
//       left out silently)

namespace Quillmere::Responsive {

// Made once, in onlineattachment.cpp.
extern template class OnlineFile<Attachment>;
using OnlineAttachment = OnlineFile<Attachment>;

} // namespace Quillmere::Responsive
