/*
 * Reads an SOA record's two names and five 32-bit numbers out of a received message, in wire
 * order, each step starting where the one before it ended.
 */
#include "dns/soarecord.h"

#include <resolv.h>

namespace Quillmere::Dns {

SoaRecord::SoaRecord(ns_msg const* message, int index) : SoaRecord(Source(message, index, ns_t_soa)) {}

SoaRecord::SoaRecord(Source const& source) : Record(source)
{
    char buffer[NS_MAXDNAME];
    unsigned char const* end = source.data + source.size;
    unsigned char const* position = source.data;
    // Each name must end within the record's data.
    int used = dn_expand(source.message, source.end, position, buffer, sizeof buffer);
    if (used < 0 || used > end - position) return;
    _nameserver = buffer;
    // This is the number of bytes taken here, not the length of the expanded name: a fully
    // compressed name advances by only 2.
    position += used;
    used = dn_expand(source.message, source.end, position, buffer, sizeof buffer);
    if (used < 0 || used > end - position) return;
    _mailbox = buffer;
    position += used;
    if (end - position < 20) return;
    _serial = ns_get32(position);
    _refresh = ns_get32(position + 4);
    _retry = ns_get32(position + 8);
    _expire = ns_get32(position + 12);
    _minimum = ns_get32(position + 16);
}

} // namespace Quillmere::Dns
