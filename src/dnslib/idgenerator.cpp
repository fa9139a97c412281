/*
 * Draws 16 random bits at a time and draws again on zero, which leaves the values 1 to 65535
 * equally likely.
 */
#include "dnslib/idgenerator.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/random.h>

namespace DNS {

IdGenerator randomids;

uint16_t IdGenerator::generate()
{
    for (;;) {
        uint16_t value = 0;
        ssize_t result = getrandom(&value, sizeof value, 0);
        // A signal can interrupt the wait for the random source, so EINTR means another try, not a
        // failure.
        if (result < 0 && errno == EINTR) continue;
        if (result != static_cast<ssize_t>(sizeof value)) {
            throw std::runtime_error(std::string("no random source: ") + std::strerror(errno));
        }
        if (value != 0) return value;
    }
}

} // namespace DNS
