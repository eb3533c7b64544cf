/*
 * Does a tree's scan and layout, or a later rescan, on a separate thread. The work leaves its
 * result in made_, or what it threw in failure_, then sets done_ and posts a message to the
 * window; take() joins and returns the one or rethrows the other. useLoadedTree must come before
 * start() or run(), as the work reads its fields without a lock.
 */
#include "app/loading.h"

#include "app/progress.h"
#include "app/startup.h"
#include "scene/Build.h"

#include <utility>

namespace {

// The loader's stack: the scan and the layouts keep their own stacks on the
// heap, but the sums and layouts of a deep tree still want more than the
// default thread's megabyte. Mapped, so only what is used costs memory.
constexpr std::size_t kLoaderStack = std::size_t{16} << 20;

}  // namespace

TreeLoading::TreeLoading(std::string rootPath, unsigned threads, ScanRules rules)
    : rootPath_(std::move(rootPath)), threads_(threads), rules_(std::move(rules)) {}

void TreeLoading::useLoadedTree(std::size_t entries) {
    loaded_ = true;
    entries_ = entries;
}

TreeLoading::~TreeLoading() { thread_.join(); }

bool TreeLoading::start(HWND window) {
    // Set before the thread starts, which reads it to post its message.
    window_ = window;
    return thread_.start(
        [this] {
            run();
            PostMessageA(window_, kTreeLoaded, 0, 0);
        },
        kLoaderStack);
}

void TreeLoading::run() {
    try {
        std::size_t entries = loaded_ ? entries_ : loadTreeWithMessages(rootPath_, threads_, &rules_, nullptr, &progress_);
        made_.root = tree->getRoot();
        made_.depth = profmax_val;
        // With threads_ 0 the layout gets one thread per processor; 3 stays 3.
        unsigned layoutThreads = threads_ != 0 ? threads_ : ProcessorCount();
        made_.scene = buildScene(made_.root, made_.depth, entries, layoutThreads, nullptr);
        if (side_ > 0) {
            made_.parts = findVisibleParts(made_.scene, side_, side_, layoutThreads);
            made_.side = side_;
        } else {
            made_.hitTest = HitTest(made_.scene.btnr, layoutThreads);
            made_.hitTestMade = true;
        }
    } catch (...) {
        failure_ = std::current_exception();
    }
    // Reached after a failure too, so that hasAtLeast stops answering NotYet.
    progress_.finish();
    done_ = true;
}

TreeLoading::Count TreeLoading::hasAtLeast(std::uint64_t entries) const {
    if (loaded_) return entries_ >= entries ? Count::AtLeast : Count::Fewer;
    // Whether it ended first: the count read after is then the final one.
    const bool ended = progress_.waitForEnd(std::chrono::milliseconds(0));
    // Asked for 1,000 with 400 counted, this falls through: NotYet while the scan runs, Fewer once
    // it has ended.
    if (progress_.entries() >= entries) return Count::AtLeast;
    return ended ? Count::Fewer : Count::NotYet;
}

bool TreeLoading::running() const { return thread_.joinable() && !done_; }

LoadedTree TreeLoading::take() {
    thread_.join();
    // The join orders the thread's writes before these reads, so neither field needs a lock.
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    return std::move(made_);
}

TreeRescan::TreeRescan(std::string path, unsigned threads, ScanRules rules)
    : path_(std::move(path)), threads_(threads), rules_(std::move(rules)) {}

TreeRescan::~TreeRescan() { thread_.join(); }

bool TreeRescan::start(HWND window) {
    return thread_.start(
        [this, window] {
            try {
                made_ = scanTree(path_, threads_, &rules_);
            } catch (...) {
                failure_ = std::current_exception();
            }
            // Set before the message is posted, so that its handler finds running() false.
            done_ = true;
            PostMessageA(window, kTreeRescanned, 0, 0);
        },
        kLoaderStack);
}

bool TreeRescan::running() const { return thread_.joinable() && !done_; }

ScannedTree TreeRescan::take() {
    thread_.join();
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    return std::move(made_);
}
