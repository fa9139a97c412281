/*
 * Reads one entry of a distinguished name as text, going from identifier to position to entry to
 * value; a miss at any step yields an empty string.
 */
#include "openssl/x509name.h"

#include "openssl/asn1string.h"
#include "openssl/openssl.h"

namespace Quillmere::OpenSSL {

std::string X509Name::entry(int nid) const
{
    if (_name == nullptr) return {};
    // Starting from -1 includes position 0 in the search.
    int index = X509_NAME_get_index_by_NID(_name, nid, -1);
    if (index < 0) return {};
    X509_name_entry_st* found = X509_NAME_get_entry(_name, index);
    if (found == nullptr) return {};
    Asn1String value(X509_NAME_ENTRY_get_data(found));
    char const* text = value.utf8();
    return text != nullptr ? std::string(text, value.length()) : std::string();
}

} // namespace Quillmere::OpenSSL
