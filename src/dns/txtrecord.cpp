/*
 * Reads one TXT record of a message, its text decoded once at construction.
 */
#include "dns/txtrecord.h"

namespace Quillmere::Dns {

TxtRecord::TxtRecord(ns_msg const* message, int index) : TxtRecord(Source(message, index, ns_t_txt)) {}

TxtRecord::TxtRecord(Source const& source) : Record(source), _text(readText(source)) {}

} // namespace Quillmere::Dns
