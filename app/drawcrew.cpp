#include "app/drawcrew.h"

#include <GL/gl.h>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace {

// Band edges lie on multiples of this many rows of the surface: more than the
// blocks of pixels the library writes at once.
constexpr int kBlockRows = 64;

// How often the waiting thread answers what comes meanwhile.
constexpr auto kBreakEvery = std::chrono::milliseconds(5);

int floorDiv(int a, int b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// The rows of a viewport `height` tall that a record reaching `r` may touch,
// every row for one whose coordinates are not numbers.
void rowsOf(RowReach r, int height, int& first, int& last) {
    if (!(r.low <= r.high)) {
        first = 0;
        last = height - 1;
        return;
    }
    first = static_cast<int>(std::clamp(r.low, 0.0, double(height - 1)));
    last = static_cast<int>(std::clamp(r.high, 0.0, double(height - 1)));
}

int primitivesOf(std::uint8_t parts) { return __builtin_popcount(parts); }

}  // namespace

unsigned DrawCrew::sizeFor(unsigned processors) {
    // Past six the bands are too thin to gain more (measured on 15 cores:
    // one thread 51 ms, 2 drawers 42, 4 43, 6 29, 8 27, 12 26); on fewer
    // than four processors the rasterizer threads have them all.
    return processors < 4 ? 0 : std::min(6u, processors / 2);
}

DrawCrew::~DrawCrew() { stop(); }

void DrawCrew::start(HDC dc, unsigned count, HGLRC lent, std::function<void()> prepare) {
    stop();
    dc_ = dc;
    {
        std::lock_guard<std::mutex> hold(lock_);
        ending_ = false;
        starting_ = count > 0 || lent != nullptr;
    }
    if (count == 0 && lent == nullptr) return;
    // Checking for threads and making contexts take a good while when the
    // processors are busy (tenths of a second while a tree is scanned): a
    // thread of its own does it, and each drawer makes its own context.
    auto begin = [this, count, lent, prepare = std::move(prepare)] {
        // Drawn before any drawer binds a context to the surface: the library
        // gives no assurance for a surface drawn on by two threads at once.
        if (lent != nullptr && wglMakeCurrent(dc_, lent) != 0) {
            if (prepare) prepare();
            wglMakeCurrent(nullptr, nullptr);
            wglReleaseThread();
        }
        // Each context starts the library's own rasterizer threads as well.
        bool threads = CanStartThreads(count * (ProcessorCount() + 1));
        for (unsigned i = 0; threads && i < count; ++i) {
            std::unique_lock<std::mutex> hold(lock_);
            if (ending_) break;
            drawers_.push_back(std::make_unique<Drawer>());
            Drawer* drawer = drawers_.back().get();
            hold.unlock();
            if (!drawer->thread.start([this, drawer] { serve(*drawer); })) {
                hold.lock();
                drawer->reported = true;
                break;
            }
        }
        {
            std::lock_guard<std::mutex> hold(lock_);
            starting_ = false;
        }
        done_.notify_all();
    };
    if (!starter_.start(begin)) {
        std::lock_guard<std::mutex> hold(lock_);
        starting_ = false;
    }
}

bool DrawCrew::allReported() const {
    return !starting_ && std::all_of(drawers_.begin(), drawers_.end(), [](const auto& d) { return d->reported; });
}

bool DrawCrew::settled() {
    std::lock_guard<std::mutex> hold(lock_);
    return allReported();
}

unsigned DrawCrew::waitUntilReady() {
    std::unique_lock<std::mutex> hold(lock_);
    done_.wait(hold, [this] { return allReported(); });
    return static_cast<unsigned>(std::count_if(drawers_.begin(), drawers_.end(), [](const auto& d) { return d->ready; }));
}

void DrawCrew::stop() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        ending_ = true;
    }
    wake_.notify_all();
    starter_.join();
    for (auto& d : drawers_) {
        d->thread.join();
        if (d->context != nullptr) wglDeleteContext(d->context);
    }
    drawers_.clear();
}

void DrawCrew::serve(Drawer& drawer) {
    drawer.context = wglCreateContext(dc_);
    bool current = drawer.context != nullptr && wglMakeCurrent(dc_, drawer.context) != 0;
    if (current) {
        // The first primitives of a context have the library compile its
        // code for them: done now, under a scissor box that lets nothing
        // through, rather than in the first frame.
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, 0, 0);
        quad(-0.5f, -0.5f, 0.5f, 0.5f, 0.5f);
        ligne(-0.5f, -0.5f, 0.5f, 0.5f, 0.0f);
        glDisable(GL_SCISSOR_TEST);
        glFinish();
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        drawer.reported = true;
        drawer.ready = current;
    }
    done_.notify_all();
    if (!current) {
        wglReleaseThread();
        return;
    }
    unsigned seen = 0;
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> hold(lock_);
            wake_.wait(hold, [&] { return ending_ || generation_ != seen; });
            if (ending_) break;
            seen = generation_;
            job = drawer.job;
        }
        if (!job.shares) continue;
        if (job.band.first <= job.band.last) {
            glViewport(job.viewport[0], job.viewport[1], job.viewport[2], job.viewport[3]);
            glEnable(GL_SCISSOR_TEST);
            glScissor(job.viewport[0], job.viewport[1] + job.band.first, job.viewport[2],
                      job.band.last - job.band.first + 1);
            DrawBreak check{[](void* user) { return !static_cast<std::atomic<bool>*>(user)->load(); }, &abandon_};
            drawVisibleParts(*job.scene, *job.parts, &check, &job.band);
            glDisable(GL_SCISSOR_TEST);
            glFinish();
        }
        {
            std::lock_guard<std::mutex> hold(lock_);
            ++finished_;
        }
        done_.notify_all();
    }
    wglMakeCurrent(nullptr, nullptr);
    wglReleaseThread();
}

bool DrawCrew::draw(const Scene& scene, const VisibleParts& parts, const DrawBreak* stop, bool* drawn) {
    *drawn = false;
    if (parts.primitives < sharedFrom_) return false;
    // The drawers whose contexts are ready share this frame; one still
    // getting ready joins at a later one.
    std::vector<Drawer*> sharing;
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (auto& d : drawers_)
            if (d->ready) sharing.push_back(d.get());
    }
    if (sharing.empty()) return false;
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    int height = viewport[3];
    if (viewport[2] <= 0 || height <= 0) return false;

    // The viewport's rows in blocks of the surface, each weighed by the
    // primitives that may touch it; then bands of whole blocks, about as
    // heavy each.
    int firstBlock = floorDiv(viewport[1], kBlockRows);
    int lastBlock = floorDiv(viewport[1] + height - 1, kBlockRows);
    std::vector<std::size_t> weight(static_cast<std::size_t>(lastBlock - firstBlock + 1), 0);
    std::vector<RowBand> bands(sharing.size());
    auto weigh = [&](RowReach reach, std::uint8_t p) {
        int first, last;
        rowsOf(reach, height, first, last);
        int b0 = floorDiv(viewport[1] + first, kBlockRows) - firstBlock;
        int b1 = floorDiv(viewport[1] + last, kBlockRows) - firstBlock;
        for (int b = b0; b <= b1; ++b) weight[static_cast<std::size_t>(b)] += static_cast<std::size_t>(primitivesOf(p));
    };
    for (const VisibleRecord& r : parts.quads) {
        weigh(rowsReached(scene.quadrilateres[r.index], height), r.parts);
    }
    for (const VisibleRecord& r : parts.lines) {
        weigh(rowsReached(scene.lignes[r.index], height), r.parts);
    }
    std::size_t total = 0;
    for (std::size_t w : weight) total += w;
    std::size_t blocks = weight.size();
    std::size_t count = sharing.size();
    std::size_t block = 0;
    std::size_t sum = 0;
    for (std::size_t k = 0; k < count; ++k) {
        RowBand band{0, -1, height};
        std::size_t from = block;
        // The last band takes what is left; the others close once their share
        // is reached.
        std::size_t share = total * (k + 1) / count;
        while (block < blocks && (k + 1 == count || sum < share)) sum += weight[block++];
        if (block > from) {
            band.first = std::max(0, static_cast<int>(from + static_cast<std::size_t>(firstBlock)) * kBlockRows - viewport[1]);
            band.last = std::min(height - 1, static_cast<int>(block + static_cast<std::size_t>(firstBlock)) * kBlockRows -
                                                 viewport[1] - 1);
        }
        bands[k] = band;
    }

    // The clear is done before any band is drawn over it.
    glClearColor(1.0f, 1.0f, 1.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glFinish();
    std::unique_lock<std::mutex> hold(lock_);
    for (auto& d : drawers_) d->job.shares = false;
    for (std::size_t k = 0; k < count; ++k) {
        Job& job = sharing[k]->job;
        job.shares = true;
        job.scene = &scene;
        job.parts = &parts;
        for (int i = 0; i < 4; ++i) job.viewport[i] = viewport[i];
        job.band = bands[k];
    }
    finished_ = 0;
    abandon_ = false;
    ++generation_;
    wake_.notify_all();
    bool broken = false;
    while (finished_ < count) {
        done_.wait_for(hold, kBreakEvery);
        if (finished_ == count || broken || stop == nullptr || stop->keepGoing == nullptr) continue;
        hold.unlock();
        bool go = stop->keepGoing(stop->user);
        hold.lock();
        if (!go) {
            broken = true;
            abandon_ = true;
        }
    }
    *drawn = true;
    return !broken;
}

PartsDrawing DrawCrew::drawing() {
    return PartsDrawing{[](void* user, const Scene& scene, const VisibleParts& parts, const DrawBreak* stop, bool* drawn) {
                            return static_cast<DrawCrew*>(user)->draw(scene, parts, stop, drawn);
                        },
                        this};
}
