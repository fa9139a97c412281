/*
 * Opens a TCP connection to port 5672 on the loopback address and returns the descriptor, which
 * the caller then has to close.
 */
#include "helpers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace AmqpTest {

int connectBroker()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(5672);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // The caller only gets -1, so nobody else could close it.
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace AmqpTest
