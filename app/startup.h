// Start-up: the configuration file, the scan into the tree, the sums, the
// depth and the two layouts. Runs once, before the window exists.
#pragma once

#include "tree/Tree.h"

#include <cstdint>
#include <fstream>
#include <string>

struct ScanReport;
struct ScanRules;
class ScanProgress;

// Reads the size in bytes of the entry `path` (a link's own size) into *size.
// Returns 0 when it was read, 1 when the attributes can't be read (*size then
// unchanged).
int FileSize(const char* path, std::uint64_t* size);

// Adds to `node` one child per entry of the directory `path` ("." and ".."
// apart), in listing order, weighs each and descends into each directory.
// With an empty `path` the working directory is scanned, children by bare name.
void PopulateNode(Tree::SNode* node, const char* path);

// Makes every node with children in the subtree hold the sum of its children's
// weights; returns the weight of `node`.
double treepoids(Tree::SNode* node);

// The greatest depth of any node under `node`, `node` itself being at `depth`.
float profmax(Tree::SNode* node, float depth);

// Opens "chemin.txt" of the working directory on `stream` and returns its first
// line (without the line feed, and without a carriage return before it; blanks
// kept). Empty when the file is missing, unreadable or not a regular file. The
// stream stays open for the caller to close.
std::string readRootPath(std::ifstream& stream);

// Creates `tree` with a root named `rootPath`, scans the directory into it,
// sums the weights and stores the depth in `profmax_val`. `threads` is how
// many threads the scan reads with: 0 for one per processor the process may
// run on (ProcessorCount), 1 for the calling thread alone. Returns the number
// of entries below the root when it counted them on a spare thread (more than
// one thread), 0 otherwise; the scene uses it to make room for its records.
// When given, `report` receives how the scan ended (scan/ScanProgress.h), and
// `progress` is kept up to date while the scan runs, then finished
// (ScanProgress::finish) as soon as the scan ends, before the sums. `rules`,
// when given, say how the scan weighs and what it leaves out (the default
// rules otherwise).
std::size_t loadTree(const std::string& rootPath, unsigned threads, ScanReport* report = nullptr,
                     ScanProgress* progress = nullptr, const ScanRules* rules = nullptr);

// When set, called at the end of each step of loadTree with the step's name:
// "scan", "sums", "depth". The start-up benchmark times the steps with it;
// the viewer leaves it null.
extern void (*startupStepDone)(const char* step);
