#include "scan/Scanner.h"

#include "platform/threads.h"
#include "scan/DirectoryWalk.h"

void SequentialScanner::scan(Tree::SNode* root, const std::string& path) {
    scan_detail::DirectoryWalk walk(false);
    scan_detail::WalkStart start;
    start.followLink = true;
    walk.walk(root, path, start);
}

std::unique_ptr<Scanner> makeScanner(unsigned threads) {
    if (threads == 0) threads = ProcessorCount();
    if (threads <= 1) return std::make_unique<SequentialScanner>();
    return std::make_unique<ParallelScanner>(threads);
}
