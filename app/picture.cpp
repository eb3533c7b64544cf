#include "app/picture.h"

#include "app/draw.h"
#include "app/drawcrew.h"
#include "app/indexed.h"
#include "app/labels.h"
#include "app/offscreencrew.h"
#include "app/progress.h"
#include "app/saved.h"
#include "app/startup.h"
#include "app/svg.h"
#include "app/window.h"
#include "platform/memory.h"
#include "platform/offscreen.h"
#include "platform/png.h"
#include "platform/threads.h"
#include "platform/wholefiles.h"
#include "scan/ScanProgress.h"
#include "scan/ScanRules.h"
#include "scene/Build.h"
#include "scene/Visible.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <optional>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

// The stack of the thread that scans and lays out: the sums and layouts of
// a deep tree want more than a thread's default (as the viewer's loader).
constexpr std::size_t kLoaderStack = std::size_t{16} << 20;

// Drawers for a picture written to a file: no more than four, fewer than the
// window's crew, whose frames come again and again. Each makes its context
// beside the scan and gives its memory back at the end. Their contexts
// rasterize with a thread for every two processors rather than one each: at
// 1,000,000 entries on 15 processors, four drawers of 7 threads drew in
// 22.4 ms, of 15 in 29, and three of 15 in 27; on 8, four of 3 or 8 drew in
// 23 ms, three of 8 in 28. Fewer hold up a frame that can't be shared out,
// drawn whole by one of them (300,000 files in one directory: 1.10 s with
// 15 threads, 1.14 with 7, 1.18 with 6).
constexpr unsigned kPictureDrawers = 4;
unsigned pictureRasterThreads() { return std::max(1u, ProcessorCount() / 2); }

// What each heap starts with and keeps while the drawers draw.
constexpr std::size_t kDrawerHeapPad = std::size_t{32} << 20;

// How often the scan's count is looked at for the drawers to start.
constexpr std::chrono::milliseconds kScanWatch{2};

// What the scan and layouts give the picture.
struct LaidOut {
    bool listed = true;
    Scene scene;
    VisibleParts parts;
};

// Scans `rootPath` (unless the tree is loaded already, with `entries` below
// its root), counting into `progress`, lays it out and finds the parts that
// show at kPictureSide. The scene's buttons are made only when wanted: the
// names written in the picture are read from them.
void layOut(const std::string& rootPath, bool loaded, std::size_t entries, unsigned threads, const ScanRules& rules,
            SceneButtons buttons, ScanProgress& progress, LaidOut& made) {
    if (!loaded) {
        ScanReport report;
        entries = loadTreeWithMessages(rootPath, threads, &rules, &report, &progress);
        if (!report.rootListed) {
            // A root the scan leaves out on purpose goes without a message there.
            if (report.rootError == 0) std::fprintf(stderr, "%s\n", unlistedRootLine(rootPath, report).c_str());
            made.listed = false;
            return;
        }
    }
    const unsigned layoutThreads = threads != 0 ? threads : ProcessorCount();
    made.scene = buildScene(tree->getRoot(), profmax_val, entries, layoutThreads, nullptr, buttons);
    made.parts = findVisibleParts(made.scene, kPictureSide, kPictureSide, layoutThreads);
}

int writeError(const std::string& where, int error) {
    std::fprintf(stderr, "arbo: cannot write %s: %s\n", where.c_str(), std::strerror(error));
    return 1;
}

}  // namespace

int runPicture(const Options& options) {
    unsigned threads = options.threads;
    // As in the viewer: under a process limit everything runs on this thread
    // and Mesa starts none; under an address-space limit Mesa draws here.
    const bool spareThreads = CanStartThreads(2 * ProcessorCount() + 8);
    if (!spareThreads) threads = 1;
    const bool limited = AddressSpaceLimited();
    if (limited) ShareOneHeap();
    // As in the viewer: the large blocks of the layouts and the visible parts
    // go back to the system when freed, not into heaps that the drawers'
    // memory then grows beside (13-17 MB less at the peak of 1,000,000 entries).
    MapLargeAllocations();
    const bool png = options.pictureFormat == Options::PictureFormat::Png;
    // An SVG's labels are placed over the picture as drawn, as the window's are.
    const bool drawn = png || options.labels;

    std::size_t entries = 0;
    if (options.importing && !loadSavedTree(options, &entries)) return 1;
    // An index gives the directory shown, read from it alone.
    bool indexDiskUsage = false;
    if (options.fromIndex && !loadIndexedTree(options, &entries, &indexDiskUsage)) return 1;
    const bool loaded = options.importing || options.fromIndex;
    const bool toOutput = options.pictureFile == "-";
    const std::string where = toOutput ? std::string("standard output") : terminalSafe(options.pictureFile);
    std::optional<ReplacementFile> out(std::in_place);
    if (int error = out->open(toOutput ? nullptr : options.pictureFile.c_str()); error != 0)
        return writeError(where, error);

    std::string rootPath;
    std::ifstream config;
    if (options.hasDir) rootPath = options.dir;
    else if (!loaded) rootPath = readRootPath(config);
    const ScanRules rules = scanRules(options);
    LaidOut made;
    std::exception_ptr failure;
    ScanProgress progress;
    auto work = [&] {
        try {
            layOut(rootPath, loaded, entries, threads, rules,
                   options.labels ? SceneButtons::Made : SceneButtons::Left, progress, made);
        } catch (...) {
            failure = std::current_exception();
        }
        // Whoever waits for the scan's end learns of it even when it broke off.
        progress.finish();
    };
    // The context is made, and its first frame drawn, while the tree loads on
    // a thread of its own: the library takes a good tenth of a second to load
    // and compile its code. Without one the picture can't be made: that is
    // said at once, the load left unfinished.
    std::unique_ptr<OffscreenContext> context;
    auto makeContext = [&](bool loading) {
        std::string why;
        context = OffscreenContext::open(kPictureSide, kPictureSide, spareThreads && !limited, &why);
        if (context != nullptr) return true;
        std::fprintf(stderr, "arbo: no offscreen OpenGL: %s\n", why.c_str());
        if (!loading) return false;
        out.reset();  // the file begun is removed
        std::fflush(stderr);
        _exit(1);
    };
    // A PNG without names is drawn by a few contexts of their own, each a
    // region of a large picture, one the whole of a small one: no context is
    // made here then, as it would load and compile beside the scan for
    // nothing (names over the picture are drawn in the one context).
    OffscreenCrew drawers;
    const bool crewDraws = spareThreads && png && !options.labels && !limited;
    if (crewDraws) {
        AskRasterThreads(pictureRasterThreads());
        // The drawers' library takes and frees the memory of its binned
        // primitives as it goes: with heaps of this much from the start, the
        // drawers' own in large pages (OffscreenCrew), a large tree's picture
        // drew in 18.7 ms rather than 21.5 at 1,000,000 entries, and the
        // process ended 11 ms sooner (of 4, 8, 16 and 32 MB, 32 did best).
        // The cost: the drawers' heaps keep what they took, 19 MB more at the
        // peak there, 27 MB more for /usr/share (67,000 entries).
        PadHeaps(kDrawerHeapPad);
    }
    // Under an address-space limit the context is made, and its code
    // compiled, before the load takes memory, as the window does: made beside
    // a scan that took it all, the library crashed or its compiler ended the
    // process, where the load says so in one line.
    if (limited && drawn) {
        if (!makeContext(false)) return 1;
        warmUpDrawing(1);
    }
    Thread loader;
    if (spareThreads && loader.start(work, kLoaderStack)) {
        if (drawn) {
            if (crewDraws) {
                // One drawer at once, for a picture of any size; the others
                // only for a tree large enough that its frame may be shared
                // out, once the scan has found that many entries: each more
                // context made beside a short scan holds up its picture (an
                // empty directory's took 87 ms with four made at once, 76
                // with three, 66 with one).
                const unsigned crew = std::min(kPictureDrawers, DrawCrew::sizeFor(ProcessorCount()));
                const bool large = entries >= DrawCrew::kEntriesShared;
                if (crew > 0) drawers.start(loaded && large ? crew : 1, kPictureSide);
                if (!loaded && crew > 1)
                    while (!progress.waitForEnd(kScanWatch))
                        if (progress.entries() >= DrawCrew::kEntriesShared) {
                            drawers.start(crew, kPictureSide);
                            break;
                        }
            }
            if (context == nullptr && !drawers.ready()) {
                // Its first frame, drawn while the tree loads on another thread.
                makeContext(true);
                warmUpDrawing(1);
            }
        }
        loader.join();
    } else {
        if (drawn && context == nullptr && !makeContext(false)) return 1;
        work();
    }
    if (failure) std::rethrow_exception(failure);
    if (!made.listed) return 1;

    std::string bytes;
    if (png) {
        std::vector<unsigned char> rgb;
        const bool drawnByCrew = drawers.draw(made.scene, made.parts, &rgb);
        // Their contexts are deleted beside the encoding.
        drawers.end();
        if (!drawnByCrew) {
            if (context == nullptr && !makeContext(false)) return 1;
            SceneImage image;
            PreparedParts prepared{&made.parts, made.scene.serial(), kPictureSide, kPictureSide};
            drawScene(made.scene, image, nullptr, &prepared);
            releaseSceneImage(image);
            // The names over the picture, placed and drawn as the window does.
            if (options.labels) {
                Labels labels;
                labels.shown = true;
                drawLabels(labels, made.scene, tree->getRoot());
                releaseLabels(labels);
            }
            if (!context->readPixels(&rgb)) {
                std::fprintf(stderr, "arbo: cannot read the picture back from OpenGL\n");
                return 1;
            }
        }
        context.reset();
        std::string why;
        if (!EncodePng(kPictureSide, kPictureSide, rgb.data(), &bytes, &why)) {
            std::fprintf(stderr, "arbo: cannot encode the picture: %s\n", why.c_str());
            return 1;
        }
    } else {
        const Tree::SNode* root = tree->getRoot();
        std::vector<Label> labels;
        if (options.labels) {
            SceneImage image;
            PreparedParts prepared{&made.parts, made.scene.serial(), kPictureSide, kPictureSide};
            drawScene(made.scene, image, nullptr, &prepared);
            releaseSceneImage(image);
            labels = frameLabels(made.scene, root);
            context.reset();
        }
        appendSvg(made.scene, made.parts, root, root->getName(), kPictureSide, &bytes, &labels);
    }
    int error = out->write(bytes.data(), bytes.size());
    int committed = out->commit();
    if (error == 0) error = committed;
    if (error != 0) return writeError(where, error);
    return 0;
}
