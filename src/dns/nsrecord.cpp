/*
 * Builds a name-server record by reading the name at offset 0 of its data.
 */
#include "dns/nsrecord.h"

namespace Quillmere::Dns {

NsRecord::NsRecord(ns_msg const* message, int index) : NsRecord(Source(message, index, ns_t_ns)) {}

NsRecord::NsRecord(Source const& source) : Record(source), _nameserver(readName(source, 0)) {}

} // namespace Quillmere::Dns
