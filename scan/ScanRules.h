// The rules of a scan: how entries are weighed and which are left out.
#pragma once

#include <string>
#include <vector>

// How a scan weighs and what it leaves out; the default weighs apparent sizes
// and leaves nothing out.
struct ScanRules {
    // Entries weigh the bytes allocated to them (st_blocks x 512), and a file
    // of several hard links weighs at the first of them met in the tree's
    // depth-first order (readdir order, directory by directory) and 0 at the
    // others.
    bool diskUsage = false;
    // Directories on another device than their parent's (and so than the
    // root's) are not entered: each stays a leaf of its own size.
    bool oneFileSystem = false;
    // An entry whose bare name matches one of these shell patterns is left
    // out, with all it holds: no node, no weight.
    std::vector<std::string> excludes;

    // Whether the entry `name` is left out.
    bool leavesOut(const char* name) const;
};
