// `arbo [OPTIONS] [DIR]`: the command line, then the viewer.
#include "app/indexed.h"
#include "app/options.h"
#include "app/picture.h"
#include "app/saved.h"
#include "app/window.h"
#include "platform/streams.h"
#include "tree/OutOfMemory.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include <unistd.h>

namespace {

// Prints `text` on stdout; 0 when all of it was written, else 1 with a line
// on stderr (a full disk or a closed pipe must not pass for success).
int printOut(const char* text) {
    if (std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0) return 0;
    std::fprintf(stderr, "arbo: write error: %s\n", std::strerror(errno));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything is opened: nothing may become standard output or error.
    TakeMissingStandardDescriptors();
    Options options = parseOptions(argc, argv);
    switch (options.action) {
    case Options::Action::Help: return printOut(usageText());
    case Options::Action::Version: return printOut(versionText());
    case Options::Action::Error:
        std::fprintf(stderr, "%s\n", options.error.c_str());
        return kUsageExitCode;
    case Options::Action::Run: break;
    }
    // Memory running out anywhere the viewer or the export builds something
    // ends it here with one line naming what (tree/OutOfMemory.h).
    try {
        if (options.indexing) return runIndex(options);
        if (options.fromIndex && options.exporting) return runIndexExport(options);
        if (options.exporting) return runExport(options);
        if (options.picturing) return runPicture(options);
        return startViewer(nullptr, options);
    } catch (const OutOfMemory& e) {
        std::fprintf(stderr, "arbo: out of memory building %s\n", e.building());
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "arbo: out of memory building the viewer\n");
    }
    // The process ends here, at once: threads may still be at work (a tree
    // loading beside the window) on what the ending would destroy, and the
    // libraries' own ending may want memory there is none of.
    std::fflush(nullptr);
    _exit(1);
}
