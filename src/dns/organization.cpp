/*
 * Cuts a name down to its organizational domain and builds the host name from that.
 */
#include "dns/organization.h"

#include "dns/publicsuffixes.h"

#include <stdexcept>

namespace Quillmere::Dns {

namespace {

char const* organizational(char const* name)
{
    if (name == nullptr) throw std::runtime_error("null domain");
    char const* tail = PublicSuffixes::instance().organization(name);
    if (tail == nullptr) throw std::runtime_error("No organization found");
    return tail;
}

} // namespace

// The helper runs before the base is built, so its errors come first.
Organization::Organization(char const* name) : Hostname(organizational(name), false) {}

} // namespace Quillmere::Dns
