// Scans saved to a file and shown from one: the command line's -o and -f,
// with their messages on standard error.
#pragma once

#include "app/options.h"

#include <cstddef>
#include <string>

struct ScanReport;
struct ScanRules;

// The rules of the scan the options ask for (--disk-usage, -x, --exclude).
ScanRules scanRules(const Options& options);

// The line "arbo: cannot read directory ..." for a scan whose root could
// not be listed (a pseudo-filesystem's root too, which the scan leaves out
// without an error); empty when the root was listed.
std::string unlistedRootLine(const std::string& rootPath, const ScanReport& report);

// -o: scans the directory (options.dir, or chemin.txt's first line) and
// writes it to options.exportFile ("-": standard output); no window, no
// display needed. Returns the exit code: 0 when all of it was written; 1 with
// one line "arbo: ..." on stderr when the root can't be listed or the file
// can't be written (the old file, if any, then stays as it was). Directories
// below the root that could not be read are summed up in one line, as the
// viewer does.
int runExport(const Options& options);

// -f: reads options.importFile ("-": standard input) whole into `tree` as
// loadTree would have scanned it (sums made, depth in profmax_val), weighing
// as options.diskUsage says, and stores the number of entries below the root
// in *entries. Returns true; or false with one line
//   arbo: FILE: line N: WHAT
// (or "arbo: FILE: REASON" when it can't be read) on stderr.
bool loadSavedTree(const Options& options, std::size_t* entries);

// Ends the reading of the program's `tree` from a saved file or an index,
// `depth` levels deep below its root: when `read`, its sums are made and the
// picture's depth set (profmax_val); otherwise "arbo: WHAT: PROBLEM" is said
// on stderr and the tree freed. Returns `read`.
bool finishReadTree(bool read, std::size_t depth, const std::string& what, const std::string& problem);

// The picture's depth for a tree `levels` levels deep below its root, as
// profmax counts it (one level at a time).
float depthOfLevels(std::size_t levels);
