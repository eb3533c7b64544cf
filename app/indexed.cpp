#include "app/indexed.h"

#include "app/progress.h"
#include "app/saved.h"
#include "app/startup.h"
#include "exchange/Export.h"
#include "exchange/Import.h"
#include "index/Reader.h"
#include "index/Schema.h"
#include "index/Writer.h"
#include "platform/memory.h"
#include "platform/wholefiles.h"
#include "scan/Scanner.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>

namespace {

// The types of the leaves of the tree read from the index.
arbo_index::LeafTypes leafTypes;

// What a signal handler removes before the process ends: the temporary
// database. Set once it exists, cleared once it is gone.
char removeOnSignal[PATH_MAX + 32];

extern "C" void endIndexing(int signal) {
    ::unlink(removeOnSignal);
    // Ended by the signal itself, as without the handler.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void keepForSignal(const std::string& path) {
    if (path.size() < sizeof removeOnSignal) std::memcpy(removeOnSignal, path.c_str(), path.size() + 1);
}

void catchEndSignals() {
    struct sigaction action {};
    action.sa_handler = endIndexing;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&action.sa_mask, s);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &action, nullptr);
}

// TERM, INT and HUP held back on this thread (the only one then) while a
// temporary file is made and recorded for the handler, so that none can
// end the process between the two and leave the file behind; one that came
// meanwhile acts when they are let through again.
class EndSignalsHeld {
public:
    EndSignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&held, s);
        pthread_sigmask(SIG_BLOCK, &held, &before_);
    }
    ~EndSignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    EndSignalsHeld(const EndSignalsHeld&) = delete;
    EndSignalsHeld& operator=(const EndSignalsHeld&) = delete;

private:
    sigset_t before_;
};

std::string workingDirectory() {
    std::string cwd(PATH_MAX, '\0');
    if (::getcwd(cwd.data(), cwd.size()) == nullptr) return {};
    cwd.resize(std::strlen(cwd.c_str()));
    return cwd;
}

std::string absoluteOf(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    std::string cwd = workingDirectory();
    if (cwd.empty()) return {};
    return path.empty() ? cwd : cwd + "/" + path;
}

// The index of `options` opened, or one line "arbo: DB: WHAT" and false.
bool openIndex(const Options& options, arbo_index::IndexReader& reader) {
    std::string error;
    const std::string db = terminalSafe(options.dbFile);
    // The library says little of a file it can't open: the system says why.
    int fd = ::open(options.dbFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "arbo: %s: %s\n", db.c_str(), std::strerror(errno));
        return false;
    }
    struct stat st;
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular) {
        std::fprintf(stderr, "arbo: %s: not a regular file\n", db.c_str());
        return false;
    }
    if (!reader.open(options.dbFile, &error)) {
        std::fprintf(stderr, "arbo: %s: %s\n", db.c_str(), error.c_str());
        return false;
    }
    return true;
}

// The directory of the command line in the index, and the name its root
// takes (the PATH as given, or the recorded root path); or one line, false.
bool findShown(const Options& options, arbo_index::IndexReader& reader, arbo_index::IndexEntry* entry,
               std::string* rootName) {
    const std::string path = options.hasDir ? options.dir : std::string();
    bool found = false;
    std::string error;
    if (!reader.find(path, workingDirectory(), entry, &found, &error)) {
        if (found) std::fprintf(stderr, "arbo: %s: %s\n", terminalSafe(options.dbFile).c_str(), error.c_str());
        else
            std::fprintf(stderr, "arbo: %s: not in the index %s\n", terminalSafe(path).c_str(),
                         terminalSafe(options.dbFile).c_str());
        return false;
    }
    if (entry->type != arbo_index::kTypeDir) {
        std::fprintf(stderr, "arbo: %s: not a directory in the index %s\n", terminalSafe(path).c_str(),
                     terminalSafe(options.dbFile).c_str());
        return false;
    }
    *rootName = options.hasDir && !path.empty() ? path : reader.rootPath();
    return true;
}

}  // namespace

int runIndex(const Options& options) {
    arbo_index::ScanFacts facts;
    facts.started = static_cast<std::int64_t>(std::time(nullptr));
    facts.diskUsage = options.diskUsage;
    facts.oneFileSystem = options.oneFileSystem;
    facts.excludes = options.excludes;
    std::string json;
    if (options.importing) {
        facts.fromFile = true;
        facts.sourceFile = options.importFile;
        if (int error = ReadWholeFile(options.importFile == "-" ? nullptr : options.importFile.c_str(), &json);
            error != 0) {
            std::fprintf(stderr, "arbo: %s: %s\n",
                         options.importFile == "-" ? "standard input" : terminalSafe(options.importFile).c_str(),
                         std::strerror(error));
            return 1;
        }
    } else {
        std::ifstream config;
        facts.rootPath = options.hasDir ? options.dir : readRootPath(config);
        facts.rootAbsolute = absoluteOf(facts.rootPath);
    }
    catchEndSignals();
    arbo_index::IndexWriter writer;
    std::string error;
    const std::string db = terminalSafe(options.indexFile);
    // The temporary database, made and recorded for the signal handler with
    // the end signals held.
    std::optional<EndSignalsHeld> held;
    auto begin = [&] {
        if (!writer.begin(options.indexFile, facts, !options.importing, &error)) {
            std::fprintf(stderr, "arbo: %s: %s\n", db.c_str(), error.c_str());
            held.reset();
            return false;
        }
        keepForSignal(writer.temporaryPath());
        held.reset();
        return true;
    };
    if (options.importing) {
        held.emplace();
        if (!begin()) return 1;
        std::string problem;
        if (!exchange::visitExport(json, writer, &problem)) {
            if (!writer.error().empty())
                std::fprintf(stderr, "arbo: %s: %s\n", db.c_str(), writer.error().c_str());
            else
                std::fprintf(stderr, "arbo: %s: %s\n",
                             options.importFile == "-" ? "standard input" : terminalSafe(options.importFile).c_str(),
                             problem.c_str());
            return 1;
        }
        std::string().swap(json);
    } else {
        // The rows go in as the scan's threads read on; the database is
        // made once the root is listed. Held from before those threads
        // start, the end signals only ever come to this thread.
        held.emplace();
        bool begun = false;
        exchange::ExportResult result = exchange::visitScan(facts.rootPath, scanRules(options), options.threads, writer,
                                                            [&] { return begun = begin(); });
        held.reset();
        if (!result.report.rootListed) {
            std::fprintf(stderr, "%s\n", unlistedRootLine(facts.rootPath, result.report).c_str());
            return 1;
        }
        if (!begun) return 1;
        if (result.stopped) {
            std::fprintf(stderr, "arbo: %s: %s\n", db.c_str(), writer.error().c_str());
            return 1;
        }
        std::string summary = unreadableSummary(result.report);
        if (!summary.empty()) std::fprintf(stderr, "%s\n", summary.c_str());
    }
    if (!writer.commit(&error)) {
        std::fprintf(stderr, "arbo: %s: %s\n", db.c_str(), error.c_str());
        return 1;
    }
    removeOnSignal[0] = '\0';
    return 0;
}

bool loadIndexedTree(const Options& options, std::size_t* entries, bool* diskUsage) {
    arbo_index::IndexReader reader;
    if (!openIndex(options, reader)) return false;
    arbo_index::IndexEntry entry;
    std::string rootName;
    if (!findShown(options, reader, &entry, &rootName)) return false;
    *diskUsage = options.diskUsage || reader.diskUsage();
    tree = new Tree;
    std::size_t depth = 0;
    std::string error;
    leafTypes.clear();
    SetPrefaultThreads(1);
    bool read = reader.readSubtree(entry, rootName, *diskUsage, *tree, entries, &depth, &leafTypes, &error);
    SetPrefaultThreads(0);
    return finishReadTree(read, depth, terminalSafe(options.dbFile), error);
}

namespace {

// The name of the directory holding the one named `name`: `name` less its
// last component, or `name` and "/.." when that component says nothing of
// the way up ("." or ".."), or "." for a single relative name.
std::string parentNameOf(const std::string& name) {
    std::string trimmed = name;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const std::size_t slash = trimmed.rfind('/');
    const std::string last = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return trimmed + "/..";
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return trimmed.substr(0, slash);
}

}  // namespace

bool readIndexedParent(const Options& options, const std::string& rootName, std::unique_ptr<Tree>* parent,
                       float* depth, std::string* parentName) {
    arbo_index::IndexReader reader;
    if (!openIndex(options, reader)) return false;
    const std::string db = terminalSafe(options.dbFile);
    const std::string cwd = workingDirectory();
    arbo_index::IndexEntry shown;
    arbo_index::IndexEntry above;
    bool found = false;
    std::string error;
    if (!reader.find(rootName, cwd, &shown, &found, &error)) {
        if (found) std::fprintf(stderr, "arbo: %s: %s\n", db.c_str(), error.c_str());
        return false;
    }
    if (shown.id == arbo_index::kRootId) return false;
    const std::string name = parentNameOf(rootName);
    if (!reader.find(name, cwd, &above, &found, &error)) {
        if (found) std::fprintf(stderr, "arbo: %s: %s\n", db.c_str(), error.c_str());
        return false;
    }
    // The name must lead to the directory holding the one shown: its
    // subtree is the range of ids after its own.
    if (above.type != arbo_index::kTypeDir || shown.id <= above.id || shown.id > above.id + above.totalEntries)
        return false;
    auto read = std::make_unique<Tree>();
    std::size_t entries = 0;
    std::size_t levels = 0;
    arbo_index::LeafTypes types;
    if (!reader.readSubtree(above, name, options.diskUsage || reader.diskUsage(), *read, &entries, &levels, &types,
                            &error)) {
        std::fprintf(stderr, "arbo: %s: %s\n", db.c_str(), error.c_str());
        return false;
    }
    treepoids(read->getRoot());
    *depth = depthOfLevels(levels);
    *parent = std::move(read);
    *parentName = name;
    leafTypes = std::move(types);
    return true;
}

int runIndexExport(const Options& options) {
    arbo_index::IndexReader reader;
    if (!openIndex(options, reader)) return 1;
    arbo_index::IndexEntry entry;
    std::string rootName;
    if (!findShown(options, reader, &entry, &rootName)) return 1;
    const bool toOutput = options.exportFile == "-";
    const std::string where = toOutput ? std::string("standard output") : terminalSafe(options.exportFile);
    ReplacementFile out;
    if (int error = out.open(toOutput ? nullptr : options.exportFile.c_str()); error != 0) {
        std::fprintf(stderr, "arbo: cannot write %s: %s\n", where.c_str(), std::strerror(error));
        return 1;
    }
    std::string error;
    if (!reader.writeExport(entry, rootName, out, &error)) {
        std::fprintf(stderr, "arbo: %s: %s\n", terminalSafe(options.dbFile).c_str(), error.c_str());
        return 1;
    }
    if (int e = out.commit(); e != 0) {
        std::fprintf(stderr, "arbo: cannot write %s: %s\n", where.c_str(), std::strerror(e));
        return 1;
    }
    return 0;
}

const char* indexedLeafType(const char* path) {
    auto it = leafTypes.find(path);
    return it != leafTypes.end() ? it->second : "file";
}
