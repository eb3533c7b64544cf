// The scan: the directory tree under one path read into the children of a
// tree node, one child per entry, on one thread or on a pool of them.
#pragma once

#include "platform/threads.h"
#include "scan/ScanProgress.h"
#include "scan/ScanRules.h"
#include "tree/Tree.h"

#include <cstdint>
#include <memory>
#include <string>

// Reads a directory tree into a node. Every scanner gives the same tree: for
// every directory, one child per entry ("." and ".." apart) in readdir order,
// named by the entry's bare name and weighing the entry's own size (a link's
// own size; 0 when the entry could not be weighed), and below each directory
// its own entries the same way. Links are never followed below the root;
// kernel pseudo-filesystems are not entered; a directory that can't be listed
// or searched stays a leaf; an entry that vanished is still tried as a
// directory. Sums are not made: a node with children keeps its weight.
//
// Every scanner reports the same: whether the root was listed (and why not),
// and how many directories below it stayed leaves because they could not be
// read, with the first of them in the tree's depth-first order.
class Scanner {
public:
    virtual ~Scanner() = default;
    // Adds to `root` the entries of the directory `path` and everything below
    // them. "" is the working directory, whose entries are then reached by
    // their bare names; a link as `path` is followed. When `path` can't be
    // listed, `root` gets no child. Any one scan at a time per scanner.
    virtual ScanReport scan(Tree::SNode* root, const std::string& path) = 0;

    // While a scan runs, the calling thread adds to `progress` what each
    // directory holds as its nodes are made, and names the directory when
    // asked. Null (the default) for none; kept by the caller, alive until the
    // scan returns. ScanProgress::finish is the caller's.
    void setProgress(ScanProgress* progress) { progress_ = progress; }

    // The rules of the scans to come; copied.
    void setRules(const ScanRules& rules) { rules_ = rules; }

protected:
    ScanProgress* progress_ = nullptr;
    ScanRules rules_;
};

// On the calling thread alone: one directory open per level, up to a bound,
// each subdirectory opened relative to its parent.
class SequentialScanner final : public Scanner {
public:
    ScanReport scan(Tree::SNode* root, const std::string& path) override;
};

// `threads` readers list and weigh the tree ahead, in the order the calling
// thread, which builds the nodes depth first, will want it; that thread reads
// and weighs too where it would otherwise wait. When readers find they waited
// for the disk (the tree is not in the page cache), more start, a batch at a
// time, up to `diskReaders` in all: a disk answers sooner with more requests
// in flight than there are processors, while readers of a cached tree only
// contend for the processors. `storageReads` tells a reader how many reads it
// has waited for so far (ThreadStorageReads; another counter for tests).
class ParallelScanner final : public Scanner {
public:
    static constexpr unsigned kDiskReaders = 64;
    explicit ParallelScanner(unsigned threads, unsigned diskReaders = kDiskReaders,
                             std::uint64_t (*storageReads)() = ThreadStorageReads)
        : threads_(threads), diskReaders_(diskReaders > threads ? diskReaders : threads), storageReads_(storageReads) {}
    ScanReport scan(Tree::SNode* root, const std::string& path) override;

private:
    unsigned threads_;
    unsigned diskReaders_;
    std::uint64_t (*storageReads_)();
};

// The scanner for `threads` threads: 0 for one per processor the process may
// run on (ProcessorCount); a SequentialScanner for 1 (or when there is only
// one processor), a ParallelScanner otherwise. Owned by the caller.
std::unique_ptr<Scanner> makeScanner(unsigned threads);
