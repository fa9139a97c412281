/*
 * Accepts a TXT record as an SPF policy or throws Mismatch, and finds where its rules start.
 */
#include "dns/spfrecord.h"

#include "dns/mismatch.h"

#include <cctype>

namespace Quillmere::Dns {

SpfRecord::SpfRecord(ns_msg const* message, int index) : SpfRecord(Source(message, index, ns_t_txt)) {}

SpfRecord::SpfRecord(Source const& source) : TxtRecord(source)
{
    if (_text.compare(0, 6, "v=spf1") != 0 || _text.size() < 6 || (_text.size() > 6 && _text[6] != ' ')) {
        throw Mismatch(ns_t_txt, ns_t_txt);
    }
    while (_offset < _text.size() && std::isspace(static_cast<unsigned char>(_text[_offset]))) ++_offset;
}

} // namespace Quillmere::Dns
