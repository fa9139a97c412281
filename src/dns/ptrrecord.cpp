/*
 * Builds a pointer record by reading the target name at offset 0 of its data.
 */
#include "dns/ptrrecord.h"

namespace Quillmere::Dns {

PtrRecord::PtrRecord(ns_msg const* message, int index) : PtrRecord(Source(message, index, ns_t_ptr)) {}

PtrRecord::PtrRecord(Source const& source) : Record(source), _target(readName(source, 0)) {}

} // namespace Quillmere::Dns
