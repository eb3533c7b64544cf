// Process facility: running an external command to its end, and pausing the
// calling thread.
#pragma once

#include "platform/files.h"

// Runs `program`, looked up on PATH, with exactly one argument, `argument`,
// passed unchanged (no shell sees it), and waits until it ends. The command
// inherits the environment and standard input, output and error, and no other
// open descriptor. Returns its exit status, 128 + the signal that ended it, or
// -1 when it couldn't be started (nothing is then left running).
int RunCommandAndWait(const char* program, const char* argument);

// Pauses the calling thread for about `milliseconds` ms.
void Sleep(DWORD milliseconds);
