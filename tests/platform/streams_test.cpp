// Taking the standard descriptors that are closed at start.
#include "platform/streams.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string target(int fd) {
    char buf[PATH_MAX];
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf - 1);
    return n < 0 ? "" : std::string(buf, static_cast<std::size_t>(n));
}

// In a child with the descriptors of `closed` (bits 0-2) closed: takes them,
// then checks what each of 0-2 is and that a directory opened afterwards gets
// none of them. Exits with the number of the first check that failed.
int runWithClosed(unsigned closed) {
    pid_t pid = fork();
    if (pid == 0) {
        std::string before[3];
        for (int fd = 0; fd <= 2; ++fd) {
            before[fd] = target(fd);
            if ((closed & (1u << fd)) != 0) close(fd);
        }
        if (!TakeMissingStandardDescriptors()) _exit(10);
        for (int fd = 0; fd <= 2; ++fd) {
            if ((closed & (1u << fd)) == 0) {
                if (target(fd) != before[fd]) _exit(11 + fd);  // left as it was
                continue;
            }
            if (target(fd) != "/dev/null") _exit(20 + fd);
            // Writing fails as on a closed descriptor; reading ends at once.
            errno = 0;
            if (write(fd, "x", 1) != -1 || errno != EBADF) _exit(30 + fd);
            char c;
            if (read(fd, &c, 1) != 0) _exit(40 + fd);
        }
        int dir = open("/", O_RDONLY | O_DIRECTORY);
        if (dir <= 2) _exit(50);
        // A second call changes nothing.
        if (!TakeMissingStandardDescriptors() || open("/", O_RDONLY | O_DIRECTORY) != dir + 1) _exit(51);
        _exit(0);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(StandardDescriptors, ClosedOnesAreTakenAndNoFileGetsThem) {
    // Every combination of 0, 1 and 2 closed, none included.
    for (unsigned closed = 0; closed < 8; ++closed) {
        SCOPED_TRACE("closed mask " + std::to_string(closed));
        EXPECT_EQ(runWithClosed(closed), 0);
    }
}

}  // namespace
