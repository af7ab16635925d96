// Confines itself as the decoding helper does, then makes one call:
//   confined_probe open|socket|exec|echo
// echo copies a line from standard input to standard output, which the
// helper may do; the others end it with the filter's verdict (SIGSYS).
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/decoder_confinement.h"

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    if (!DecoderConfinement::confine())
        return 3;
    const char *call = argv[1];
    if (std::strcmp(call, "open") == 0)
        return open("/etc/hostname", O_RDONLY) >= 0 ? 0 : 4;
    if (std::strcmp(call, "socket") == 0)
        return socket(AF_INET, SOCK_STREAM, 0) >= 0 ? 0 : 4;
    if (std::strcmp(call, "exec") == 0) {
        char *const args[] = {const_cast<char *>("/bin/true"), nullptr};
        execv(args[0], args);
        return 4;
    }
    if (std::strcmp(call, "echo") == 0) {
        char line[64];
        const ssize_t n = read(STDIN_FILENO, line, sizeof line);
        return n > 0 && write(STDOUT_FILENO, line, size_t(n)) == n ? 0 : 4;
    }
    return 2;
}
