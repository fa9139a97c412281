/*
 * Splits a TLSA record's data into three leading bytes and the rest.
 */
#include "dns/tlsarecord.h"

#include "dns/mismatch.h"

namespace Quillmere::Dns {

TlsaRecord::TlsaRecord(ns_msg const* message, int index) : TlsaRecord(Source(message, index, ns_t_tlsa)) {}

TlsaRecord::TlsaRecord(Source const& source) : Record(source)
{
    // Guards the reads below and keeps size - 3 from wrapping; exactly 3 bytes leave _data empty.
    if (source.size < 3) throw Mismatch(ns_t_tlsa, ns_t_tlsa);
    _usage = source.data[0];
    _selector = source.data[1];
    _matching = source.data[2];
    _data.assign(reinterpret_cast<char const*>(source.data) + 3, source.size - 3);
}

} // namespace Quillmere::Dns
