/*
 * Splits CAA data into a flags byte, a tag length byte, the tag and the value, which takes all
 * remaining bytes.
 */
#include "dns/caarecord.h"

#include "dns/mismatch.h"

namespace Quillmere::Dns {

CaaRecord::CaaRecord(ns_msg const* message, int index) : CaaRecord(Source(message, index, ns_t_caa)) {}

CaaRecord::CaaRecord(Source const& source) : Record(source)
{
    if (source.size <= 2) throw Mismatch(ns_t_caa, ns_t_caa);
    size_t taglength = source.data[1];
    // With size 7, tag length 5 leaves an empty value, while 6 is refused because 2 + 6 exceeds 7.
    if (taglength < 1 || taglength > 15 || 2 + taglength > source.size) throw Mismatch(ns_t_caa, ns_t_caa);
    _flags = source.data[0];
    char const* bytes = reinterpret_cast<char const*>(source.data);
    _tag.assign(bytes + 2, taglength);
    _value.assign(bytes + 2 + taglength, source.size - 2 - taglength);
}

} // namespace Quillmere::Dns
