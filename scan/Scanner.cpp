/*
 * Runs a sequential scan as a single walk from the root, and chooses between the sequential and
 * parallel scanners by thread count.
 */
#include "scan/Scanner.h"

#include "platform/threads.h"
#include "scan/DirectoryWalk.h"

ScanReport SequentialScanner::scan(Tree::SNode* root, const std::string& path) {
    ScanReport report;
    scan_detail::AllocatedSizes sizes(rules_.diskUsage);
    scan_detail::HardLinks links;
    scan_detail::DirectoryWalk walk(false, report, progress_);
    walk.setRules(&rules_, &links);
    scan_detail::WalkStart start;
    start.followLink = true;
    start.scanRoot = true;
    walk.walk(root, path, start);
    return report;
}

std::unique_ptr<Scanner> makeScanner(unsigned threads) {
    if (threads == 0) threads = ProcessorCount();
    // A count of 0 has become the processor count by now, so a single-processor machine also scans
    // sequentially.
    if (threads <= 1) return std::make_unique<SequentialScanner>();
    return std::make_unique<ParallelScanner>(threads);
}
