// The process facility over POSIX: posix_spawnp with an argument vector, so no
// shell ever reads the argument, an environment vector built for the command
// alone when it is changed, and waitpid retried on interruption unless an
// ending signal came.
#include "platform/process.h"
#include "platform/signals.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

bool usableName(const char* name) { return name != nullptr && *name != '\0' && std::strchr(name, '=') == nullptr; }

// Whether the environment entry `entry` ("NAME=value") is for `name`.
bool entryOf(const char* entry, const char* name) {
    std::size_t n = std::strlen(name);
    return std::strncmp(entry, name, n) == 0 && entry[n] == '=';
}

// Spawns `program` with `argv` and `envp` and waits for it.
int spawnAndWait(const char* program, char* const argv[], char* const envp[]) {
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
    int spawned = posix_spawnp(&pid, program, actionsUsed, nullptr, argv, envp);
    if (actionsUsed != nullptr) posix_spawn_file_actions_destroy(actionsUsed);
    // Not found, not executable, no resources: nothing was started, so there
    // is nothing to wait for.
    if (spawned != 0) return -1;

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
        // The program is asked to end: it stops waiting, and the command,
        // which nobody asked to end, goes on alone.
        if (EndSignalCaught() != 0) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

int RunCommandAndWait(const char* program, const char* argument) {
    return RunCommandAndWait(program, argument, nullptr, 0);
}

int RunCommandAndWait(const char* program, const char* argument, const EnvironmentChange* changes,
                      std::size_t count) {
    if (program == nullptr || argument == nullptr || (changes == nullptr && count != 0)) return -1;
    char* argv[] = {const_cast<char*>(program), const_cast<char*>(argument), nullptr};
    if (count == 0) return spawnAndWait(program, argv, environ);

    // The command's environment: the caller's without the changed names, then
    // the names set, each with its last value. Built fresh for each run, in
    // this process only.
    std::vector<char*> envp;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        bool changed = false;
        for (std::size_t i = 0; i < count && !changed; ++i)
            changed = usableName(changes[i].name) && entryOf(*e, changes[i].name);
        if (!changed) envp.push_back(*e);
    }
    std::vector<std::string> added;
    added.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const EnvironmentChange& c = changes[i];
        if (!usableName(c.name) || c.value == nullptr) continue;
        bool later = false;
        for (std::size_t j = i + 1; j < count && !later; ++j)
            later = changes[j].name != nullptr && std::strcmp(changes[j].name, c.name) == 0;
        if (!later) added.push_back(std::string(c.name) + "=" + c.value);
    }
    for (std::string& entry : added) envp.push_back(entry.data());
    envp.push_back(nullptr);
    return spawnAndWait(program, argv, envp.data());
}

void Sleep(DWORD milliseconds) {
    timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
