/*
 * Reads the alias target as a name at offset 0 of the record's data.
 */
#include "dns/cnamerecord.h"

namespace Quillmere::Dns {

CnameRecord::CnameRecord(ns_msg const* message, int index) : CnameRecord(Source(message, index, ns_t_cname)) {}

CnameRecord::CnameRecord(Source const& source) : Record(source), _cname(readName(source, 0)) {}

} // namespace Quillmere::Dns
