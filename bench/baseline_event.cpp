// Baseline for the event step's lateness: the least a program can do on this
// machine, with no event loop and no library but the system's. It connects,
// sleeps on the real-time clock until the instant, and writes one IS_MST.
//   baseline_event PORT INSTANT_US
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: baseline_event PORT INSTANT_US\n");
        return 2;
    }
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(std::atoi(argv[1])));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (::connect(socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        std::perror("baseline_event: connect");
        return 1;
    }
    const long long instant = std::atoll(argv[2]);
    const timespec until{time_t(instant / 1000000), long(instant % 1000000) * 1000};
    while (::clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &until, nullptr) != 0) {
    }
    char packet[68] = {68, 13, 0, 0};
    std::memcpy(packet + 4, "/end", 4);
    if (::write(socket, packet, sizeof packet) != sizeof packet)
        return 1;
    // Long enough for the host to read it before the connection goes.
    ::sleep(1);
    ::close(socket);
    return 0;
}
