// The process facility over POSIX: posix_spawnp with an argument vector, so no
// shell ever reads the argument, and waitpid retried on interruption.
#include "platform/process.h"

#include <cerrno>
#include <ctime>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

int RunCommandAndWait(const char* program, const char* argument) {
    if (program == nullptr || argument == nullptr) return -1;
    char* argv[] = {const_cast<char*>(program), const_cast<char*>(argument), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

void Sleep(DWORD milliseconds) {
    timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
