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

    // The command gets standard input, output and error and nothing else: no
    // descriptor the caller holds (the display connection, the open
    // configuration file, ...) stays open in it, whether or not it was marked
    // close-on-exec.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_t* actionsUsed = nullptr;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    if (posix_spawn_file_actions_init(&actions) == 0) {
        if (posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0) {
            actionsUsed = &actions;
        } else {
            posix_spawn_file_actions_destroy(&actions);
        }
    }
#endif

    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, program, actionsUsed, nullptr, argv, environ);
    if (actionsUsed != nullptr) posix_spawn_file_actions_destroy(actionsUsed);
    // Not found, not executable, no resources: nothing was started, so there
    // is nothing to wait for.
    if (spawned != 0) return -1;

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
