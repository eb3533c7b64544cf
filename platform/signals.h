// Ending signals: TERM, INT and HUP, asked of the program by the session, a
// terminal or another process. Where the program waits (for input, for a
// command it runs) it can notice one and end in good order; anywhere else the
// signal ends the process at once, as it would without this facility.
#pragma once

// Installs the handlers of SIGTERM, SIGINT and SIGHUP for the whole process.
// From then on such a signal ends the process at once with that signal (its
// default action), except inside a stretch opened by beginCatchingEndSignals:
// there it is only recorded, and interrupts the waiting system call that the
// stretch is in (no automatic restart), for EndSignalCaught to report. Call
// once, before any other thread is started.
void InstallEndSignals();

// Opens and closes a stretch of the calling thread in which an ending signal
// is recorded rather than acted upon. Stretches don't nest. Cheap: no
// system call.
void beginCatchingEndSignals();
void endCatchingEndSignals();

// The ending signal recorded so far (its number), 0 when none came. Once
// recorded, a signal stays reported.
int EndSignalCaught();
