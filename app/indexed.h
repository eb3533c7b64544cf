// The index on disk from the command line: --index writes one, --db shows a
// directory from one (or, with -o, writes it as an export file), with their
// messages on standard error.
#pragma once

#include "app/options.h"

#include "tree/Tree.h"

#include <cstddef>
#include <memory>
#include <string>

// --index=DB: scans the directory (options.dir, or chemin.txt's first line)
// under the options' rules, or reads options.importFile when -f was given,
// and writes it into the SQLite database options.indexFile, which it
// replaces once complete. No window, no display needed. Returns the exit
// code: 0 when the index was written; 1 with one line "arbo: ..." on stderr
// when the root can't be listed, the file can't be read or the index can't
// be written (the old DB, if any, then stays as it was). TERM, INT and HUP
// end it with the temporary file removed and the old DB as it was.
int runIndex(const Options& options);

// --db=DB: reads the directory options.dir (the indexed root when no DIR
// was given) from the index into `tree` as loadSavedTree reads a saved
// file (sums made, depth in profmax_val), stores the entries below the
// root in *entries and whether the index weighs disk usage (or
// --disk-usage was given) in *diskUsage, and makes indexedLeafType answer
// for the tree read. Returns true; or false with one line on stderr:
// "arbo: DB: WHAT" for a database that can't be read, is not an index, is of
// a newer schema or damaged; "arbo: PATH: ..." for a path the index does not
// hold as a directory.
bool loadIndexedTree(const Options& options, std::size_t* entries, bool* diskUsage);

// Backspace above the directory the viewer shows from the index of
// `options`, its root named `rootName` (the PATH of the command line, or a
// name this function gave): reads the directory holding it, with its whole
// subtree, into a new tree *parent, summed, with its depth in *depth, its
// root named *parentName (`rootName` less its last name, or with "/.."
// added when that ends in "." or ".."), and makes indexedLeafType answer
// for it. False, with nothing changed, when `rootName` is the indexed root;
// false with one line "arbo: DB: ..." on stderr when the index can't be
// read. Reads nothing from the disk but the index.
bool readIndexedParent(const Options& options, const std::string& rootName, std::unique_ptr<Tree>* parent,
                       float* depth, std::string* parentName);

// --db=DB with -o FILE: writes the directory options.dir (or the indexed
// root) from the index to options.exportFile in ncdu's JSON export format.
// Returns the exit code, 0 when all of it was written, else 1 with one line.
int runIndexExport(const Options& options);

// The ARBO_TYPE word of a leaf of the tree loadIndexedTree read, by the path
// a click builds ("file" for one the index knows as a regular file or not
// at all). Reads nothing from the disk.
const char* indexedLeafType(const char* path);
