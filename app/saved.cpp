/*
 * Turns the command line's options into a scan written to a file, or a saved file into the
 * program's global tree. Exporting opens its output, scans into it, and commits only once the root
 * proved listable. Importing reads the whole file into memory, parses it into a new tree, then
 * hands over to a shared last step that either completes the tree or frees it. Failures end as one
 * line on stderr and a failing return value.
 */
#include "app/saved.h"

#include "app/progress.h"
#include "app/startup.h"
#include "exchange/Export.h"
#include "exchange/Import.h"
#include "platform/memory.h"
#include "platform/wholefiles.h"
#include "scan/Scanner.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// The file as messages name it.
std::string shownFile(const std::string& file, const char* standard) {
    // Only the name in messages is escaped; files are opened by the raw option.
    return file == "-" ? std::string(standard) : terminalSafe(file);
}

}  // namespace

ScanRules scanRules(const Options& options) {
    ScanRules rules;
    rules.diskUsage = options.diskUsage;
    rules.oneFileSystem = options.oneFileSystem;
    rules.excludes = options.excludes;
    return rules;
}

std::string unlistedRootLine(const std::string& rootPath, const ScanReport& report) {
    if (report.rootListed) return {};
    std::string warning = rootWarning(rootPath, report);
    // An unlisted root gives an empty warning only when rootError is 0, so strerror would have no
    // reason to offer.
    if (warning.empty())
        warning = "arbo: cannot read directory \"" + terminalSafe(rootPath.empty() ? "." : rootPath) +
                  "\": it lies on a kernel pseudo-filesystem";
    return warning;
}

int runExport(const Options& options) {
    std::string rootPath;
    std::ifstream config;
    rootPath = options.hasDir ? options.dir : readRootPath(config);
    const bool toOutput = options.exportFile == "-";
    const std::string where = shownFile(options.exportFile, "standard output");
    // Opened before the scan, so an output that can't be opened is reported without scanning
    // first.
    ReplacementFile out;
    if (int error = out.open(toOutput ? nullptr : options.exportFile.c_str()); error != 0) {
        std::fprintf(stderr, "arbo: cannot write %s: %s\n", where.c_str(), std::strerror(error));
        return 1;
    }
    exchange::ExportResult result = exchange::exportScan(rootPath, scanRules(options), options.threads, out);
    if (!result.report.rootListed) {
        std::fprintf(stderr, "%s\n", unlistedRootLine(rootPath, result.report).c_str());
        return 1;
    }
    int error = result.writeError;
    int committed = out.commit();
    // The write's error came first and wins over commit's.
    if (error == 0) error = committed;
    if (error != 0) {
        std::fprintf(stderr, "arbo: cannot write %s: %s\n", where.c_str(), std::strerror(error));
        return 1;
    }
    // Unreadable directories below the root are reported, yet the exit code stays 0.
    std::string summary = unreadableSummary(result.report);
    if (!summary.empty()) std::fprintf(stderr, "%s\n", summary.c_str());
    return 0;
}

bool loadSavedTree(const Options& options, std::size_t* entries) {
    const bool fromInput = options.importFile == "-";
    const std::string what = shownFile(options.importFile, "standard input");
    std::string data;
    if (int error = ReadWholeFile(fromInput ? nullptr : options.importFile.c_str(), &data); error != 0) {
        std::fprintf(stderr, "arbo: %s: %s\n", what.c_str(), std::strerror(error));
        return false;
    }
    // Allocated only after the file was read, so a read error leaves the global as it was;
    // finishReadTree frees it if parsing fails.
    tree = new Tree;
    std::string problem;
    std::size_t depth = 0;
    // As during a scan, a helper faults in the memory of the next nodes.
    SetPrefaultThreads(1);
    bool read = exchange::readExport(data, options.diskUsage, *tree, &problem, entries, &depth);
    SetPrefaultThreads(0);
    return finishReadTree(read, depth, what, problem);
}

bool finishReadTree(bool read, std::size_t depth, const std::string& what, const std::string& problem) {
    if (!read) {
        std::fprintf(stderr, "arbo: %s: %s\n", what.c_str(), problem.c_str());
        delete tree;
        tree = nullptr;
        return false;
    }
    treepoids(tree->getRoot());
    profmax_val = depthOfLevels(depth);
    return true;
}

float depthOfLevels(std::size_t levels) {
    // Counted one level at a time, as profmax counts.
    float depth = 0;
    // Three levels give 3.0; from 16,777,216 on, adding 1 no longer changes a float, so the depth
    // stops there.
    for (std::size_t i = 0; i < levels; ++i) depth += 1;
    return depth;
}
