/*
 * Reads MX record data into preference and exchanger name, and orders the records by preference.
 */
#include "dns/mxrecord.h"

#include "dns/mismatch.h"

#include <algorithm>

namespace Quillmere::Dns {

MxRecord::MxRecord(ns_msg const* message, int index) : MxRecord(Source(message, index, ns_t_mx)) {}

MxRecord::MxRecord(Source const& source) : Record(source)
{
    if (source.size < 2) throw Mismatch(ns_t_mx, ns_t_mx);
    // Bytes 00 0A give preference 10; the name starts right after, at offset 2.
    _preference = ns_get16(source.data);
    _exchange = readName(source, 2);
}

void MxRecords::sort()
{
    std::sort(_records.begin(), _records.end(), [](MxRecord const& a, MxRecord const& b) { return a.preference() < b.preference(); });
}

} // namespace Quillmere::Dns
