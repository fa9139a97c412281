/*
 * Takes a download client's blacklist as deny list and its whitelist as exceptions.
 */
#include "responsive/restrictions.h"

#include "browse/connector.h"

namespace Quillmere::Responsive {

Restrictions::Restrictions(Browse::Connector const& client) : _deny(client.blacklist()), _allow(client.whitelist()) {}

} // namespace Quillmere::Responsive
