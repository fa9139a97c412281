/*
 * Reads an IPv4 address from the first 4 data bytes of an answer record, ignoring any that follow.
 */
#include "dns/arecord.h"

#include "dns/mismatch.h"

#include <cstring>

namespace Quillmere::Dns {

ARecord::ARecord(ns_msg const* message, int index) : ARecord(Source(message, index, ns_t_a)) {}

ARecord::ARecord(Source const& source) : Record(source)
{
    if (source.size < 4) throw Mismatch(ns_t_a, ns_t_a);
    in_addr address;
    std::memcpy(&address, source.data, 4);
    _ip = DNS::Ip(&address);
}

} // namespace Quillmere::Dns
