// Process facility: running an external command to its end, and pausing the
// calling thread.
#pragma once

#include "platform/files.h"

#include <cstddef>

// Runs `program`, looked up on PATH, with exactly one argument, `argument`,
// passed unchanged (no shell sees it), and waits until it ends. The command
// inherits the environment and standard input, output and error, and no other
// open descriptor. Returns its exit status, 128 + the signal that ended it, or
// -1 when it couldn't be started (nothing is then left running). An ending
// signal caught while it waits (platform/signals.h) stops the wait: -1, with
// the command left running.
int RunCommandAndWait(const char* program, const char* argument);

// One change to the command's environment: `name` (no '=' in it) set to
// `value`, or removed from it when `value` is null. The caller's own
// environment is never changed.
struct EnvironmentChange {
    const char* name;
    const char* value;
};

// As above, with the caller's environment changed by `changes` (`count` of
// them, applied in order: a later change of a name wins) for the command
// only. Every entry of the caller's environment for a changed name is left
// out, then each name set is added once. A change with a null or empty name,
// or a name holding '=', is ignored. Values pass byte for byte.
int RunCommandAndWait(const char* program, const char* argument, const EnvironmentChange* changes,
                      std::size_t count);

// Pauses the calling thread for about `milliseconds` ms.
void Sleep(DWORD milliseconds);
