// The standard streams facility over POSIX: fcntl, open, dup2.
#include "platform/streams.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

bool TakeMissingStandardDescriptors() {
    bool taken = true;
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is `fd` itself, the ones below it being
        // open by now; dup2 is there for the case it were not.
        int opened = open("/dev/null", O_RDONLY);
        if (opened < 0) {
            taken = false;
            continue;
        }
        if (opened != fd) {
            if (dup2(opened, fd) != fd) taken = false;
            close(opened);
        }
    }
    return taken;
}
