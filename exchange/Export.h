// The export: a directory tree scanned and written in ncdu's JSON export
// format, version 1, as it is scanned, without a tree in memory.
#pragma once

#include "scan/ScanProgress.h"
#include "scan/Scanner.h"

#include <functional>
#include <string>

class ReplacementFile;

namespace exchange {

class ExportVisitor;

// What the export said of itself: `report` as a scan's (whether the root was
// listed, which directories below it could not be read), and the errno value
// of the first write that failed (0 when none did).
struct ExportResult {
    ScanReport report;
    int writeError = 0;
    bool stopped = false;  // visitScan: `ready` or the visitor stopped it
};

// Scans the directory `rootPath` with `threads` threads (0: one per
// processor) and writes the tree to `out`, already open, as
//   [1,2,{"progname":"arbo","progver":VERSION,"timestamp":SECONDS},
//   [{"name":ROOTPATH,...},ENTRY,...]]
// one entry a line, each directory an array of its own information object
// and its entries in readdir order, each other entry an information object.
// The tree is the one a scan under `rules` reads: links never followed below
// the root, kernel pseudo-filesystems not entered ("excluded":"kernfs"),
// directories on other devices not entered under oneFileSystem
// ("excluded":"othfs"), excluded names absent. Every entry carries its lstat
// sizes (asize, dsize: st_blocks x 512), files of several links their ino,
// hlnkc and nlink, entries that are neither directories nor regular files
// notreg, directories that could not be read read_error; dev on the root and
// on every directory on another device than its parent's. Names are written
// byte for byte (appendJsonString). Under ScanRules::diskUsage the file is
// the same: it holds both sizes and the links, for its reader to weigh.
//
// When the root can't be listed nothing is written (report.rootListed
// false). Does not commit `out`.
ExportResult exportScan(const std::string& rootPath, const ScanRules& rules, unsigned threads, ReplacementFile& out);

// Scans as exportScan does and hands `visitor` the entries of the file it
// would write, in the file's order and as visitExport reads them from it,
// each with its attribute word besides (ExportEntry::attributes), without
// writing the file: the visitor works on the entries while the pool reads
// further. `ready` is called once the root is listed, before the first
// entry; false from it ends the scan there. When the root can't be listed,
// neither is called (report.rootListed false). `threads` threads read (0:
// one per processor but the calling thread's; 1: the calling thread alone).
ExportResult visitScan(const std::string& rootPath, const ScanRules& rules, unsigned threads, ExportVisitor& visitor,
                       const std::function<bool()>& ready);

}  // namespace exchange
