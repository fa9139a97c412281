/*
 * Reads the executable's path and the system's description once, at construction.
 */
#include "amqp/programname.h"

#include <sys/utsname.h>
#include <unistd.h>

namespace AMQP {

ProgramName::ProgramName()
{
    ssize_t size = readlink("/proc/self/exe", _path, sizeof _path);
    _valid = size >= 0;
    if (size < 0) size = 0;
    // readlink() writes no terminating null and may fill the whole array; a result of 4096 is cut
    // to 4095 to leave room for it.
    if (size >= static_cast<ssize_t>(sizeof _path)) size = sizeof _path - 1;
    _path[size] = '\0';
}

PlatformName::PlatformName()
{
    struct utsname name;
    if (uname(&name) != 0) return;
    _text = std::string(name.sysname) + " " + name.nodename + " " + name.release + " " + name.version;
}

} // namespace AMQP
