/*
 * Copies the first 16 data bytes of the record into an address and ignores further bytes.
 */
#include "dns/aaaarecord.h"

#include "dns/mismatch.h"

#include <cstring>

namespace Quillmere::Dns {

AaaaRecord::AaaaRecord(ns_msg const* message, int index) : AaaaRecord(Source(message, index, ns_t_aaaa)) {}

AaaaRecord::AaaaRecord(Source const& source) : Record(source)
{
    // The copy below reads 16 bytes whatever the size.
    if (source.size < 16) throw Mismatch(ns_t_aaaa, ns_t_aaaa);
    in6_addr address;
    std::memcpy(&address, source.data, 16);
    _ip = DNS::Ip(&address);
}

} // namespace Quillmere::Dns
