#include "app/drawcrew.h"

#include <GL/gl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>

namespace {

// How often the waiting thread answers what comes meanwhile.
constexpr auto kBreakEvery = std::chrono::milliseconds(5);
// How often the crew's thread asks whether its drawers are wanted.
constexpr auto kWantedEvery = std::chrono::milliseconds(5);

int floorDiv(int a, int b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// The pixels, of `size` across, that a record reaching `r` may touch, every
// one for a record whose coordinates are not numbers.
void pixelsOf(RowReach r, int size, int& first, int& last) {
    if (!(r.low <= r.high)) {
        first = 0;
        last = size - 1;
        return;
    }
    first = static_cast<int>(std::clamp(r.low, 0.0, double(size - 1)));
    last = static_cast<int>(std::clamp(r.high, 0.0, double(size - 1)));
}

int primitivesOf(std::uint8_t parts) { return __builtin_popcount(parts); }

// The weights of a grid of blocks, summed for any box of them at once.
class BlockSums {
public:
    BlockSums(const std::vector<std::size_t>& weight, int columns, int rows)
        : columns_(columns), sums_(static_cast<std::size_t>(columns + 1) * static_cast<std::size_t>(rows + 1), 0) {
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x)
                at(x + 1, y + 1) = weight[static_cast<std::size_t>(y * columns + x)] + at(x, y + 1) + at(x + 1, y) - at(x, y);
    }
    std::size_t of(const BlockBox& b) const {
        return at(b.x1 + 1, b.y1 + 1) - at(b.x0, b.y1 + 1) - at(b.x1 + 1, b.y0) + at(b.x0, b.y0);
    }

private:
    std::size_t& at(int x, int y) { return sums_[static_cast<std::size_t>(y * (columns_ + 1) + x)]; }
    std::size_t at(int x, int y) const { return sums_[static_cast<std::size_t>(y * (columns_ + 1) + x)]; }
    int columns_;
    std::vector<std::size_t> sums_;
};

// Cuts `box` into `count` regions, appended to `regions`: in two by the cut
// between two columns or two rows of blocks that leaves the least weight to
// the most loaded drawer, `count` shared out in halves, then each side the
// same way. A box of one block goes whole to one drawer, empty regions to
// the others.
void cut(const BlockSums& sums, const BlockBox& box, unsigned count, std::vector<BlockBox>& regions) {
    if (count == 1 || (box.x0 == box.x1 && box.y0 == box.y1)) {
        regions.push_back(box);
        BlockBox empty;
        empty.x0 = 1;
        for (unsigned i = 1; i < count; ++i) regions.push_back(empty);
        return;
    }
    const unsigned first = count / 2;
    const unsigned second = count - first;
    BlockBox bestA = box;
    BlockBox bestB = box;
    double best = -1;
    auto consider = [&](const BlockBox& a, const BlockBox& b) {
        double load = std::max(double(sums.of(a)) / first, double(sums.of(b)) / second);
        if (best < 0 || load < best) {
            best = load;
            bestA = a;
            bestB = b;
        }
    };
    for (int x = box.x0; x < box.x1; ++x) {
        BlockBox a = box, b = box;
        a.x1 = static_cast<std::uint16_t>(x);
        b.x0 = static_cast<std::uint16_t>(x + 1);
        consider(a, b);
    }
    for (int y = box.y0; y < box.y1; ++y) {
        BlockBox a = box, b = box;
        a.y1 = static_cast<std::uint16_t>(y);
        b.y0 = static_cast<std::uint16_t>(y + 1);
        consider(a, b);
    }
    cut(sums, bestA, first, regions);
    cut(sums, bestB, second, regions);
}

}  // namespace

unsigned DrawCrew::sizeFor(unsigned processors) {
    // Past six the regions are too small to gain more (measured with bands of rows on 15 cores:
    // one thread 51 ms, 2 drawers 42, 4 43, 6 29, 8 27, 12 26); on fewer
    // than four processors the rasterizer threads have them all.
    return processors < 4 ? 0 : std::min(6u, processors / 2);
}

bool shareFrame(const Scene& scene, const VisibleParts& parts, const int (&viewport)[4], unsigned count, Crew& weighers,
                std::vector<BlockBox>& boxes, std::vector<FrameShare>& shares, double leastGain, int block) {
    const int width = viewport[2];
    const int height = viewport[3];
    if (width <= 0 || height <= 0 || count == 0 || block <= 0) return false;

    // The blocks of the surface the viewport spans; the box of blocks each
    // record may touch, and each block weighed by the primitives that may
    // touch it.
    const int firstColumn = floorDiv(viewport[0], block);
    const int firstRow = floorDiv(viewport[1], block);
    const int columns = floorDiv(viewport[0] + width - 1, block) - firstColumn + 1;
    const int rows = floorDiv(viewport[1] + height - 1, block) - firstRow + 1;
    if (columns > 0xFFFF || rows > 0xFFFF) return false;
    const std::size_t blocks = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
    const std::size_t quads = parts.quads.size();
    const std::size_t records = quads + parts.lines.size();
    boxes.resize(records);
    auto boxOf = [&](RowReach across, RowReach up) {
        int x0, x1, y0, y1;
        pixelsOf(across, width, x0, x1);
        pixelsOf(up, height, y0, y1);
        BlockBox b;
        b.x0 = static_cast<std::uint16_t>(floorDiv(viewport[0] + x0, block) - firstColumn);
        b.x1 = static_cast<std::uint16_t>(floorDiv(viewport[0] + x1, block) - firstColumn);
        b.y0 = static_cast<std::uint16_t>(floorDiv(viewport[1] + y0, block) - firstRow);
        b.y1 = static_cast<std::uint16_t>(floorDiv(viewport[1] + y1, block) - firstRow);
        return b;
    };
    // In slices on the weighers, each thread adding to weights of its own.
    std::vector<std::size_t> weights(blocks * weighers.size(), 0);
    const std::size_t slices = std::min<std::size_t>(records / 4096 + 1, 64);
    weighers.run(slices, [&](std::size_t slice, unsigned worker) {
        std::size_t* weight = weights.data() + blocks * worker;
        for (std::size_t i = records * slice / slices, end = records * (slice + 1) / slices; i < end; ++i) {
            const VisibleRecord& r = i < quads ? parts.quads[i] : parts.lines[i - quads];
            BlockBox b = i < quads ? boxOf(columnsReached(scene.quadrilateres[r.index], width),
                                           rowsReached(scene.quadrilateres[r.index], height))
                                   : boxOf(columnsReached(scene.lignes[r.index], width),
                                           rowsReached(scene.lignes[r.index], height));
            boxes[i] = b;
            const auto n = static_cast<std::size_t>(primitivesOf(r.parts));
            for (int y = b.y0; y <= b.y1; ++y)
                for (int x = b.x0; x <= b.x1; ++x) weight[static_cast<std::size_t>(y * columns + x)] += n;
        }
    });
    std::vector<std::size_t> weight(blocks, 0);
    for (std::size_t k = 0; k < weights.size(); ++k) weight[k % blocks] += weights[k];
    BlockBox whole;
    whole.x1 = static_cast<std::uint16_t>(columns - 1);
    whole.y1 = static_cast<std::uint16_t>(rows - 1);
    std::vector<BlockBox> regions;
    cut(BlockSums(weight, columns, rows), whole, count, regions);
    // What each drawer would draw: the primitives of the records whose box
    // meets its region.
    std::vector<std::size_t> load(static_cast<std::size_t>(weighers.size()) * count, 0);
    weighers.run(slices, [&](std::size_t slice, unsigned worker) {
        std::size_t* mine = load.data() + static_cast<std::size_t>(worker) * count;
        for (std::size_t i = records * slice / slices, end = records * (slice + 1) / slices; i < end; ++i) {
            const BlockBox& b = boxes[i];
            const std::uint8_t kinds = i < quads ? parts.quads[i].parts : parts.lines[i - quads].parts;
            const auto n = static_cast<std::size_t>(primitivesOf(kinds));
            for (unsigned k = 0; k < count; ++k) {
                const BlockBox& r = regions[k];
                if (b.x0 <= r.x1 && r.x0 <= b.x1 && b.y0 <= r.y1 && r.y0 <= b.y1) mine[k] += n;
            }
        }
    });
    std::size_t busiest = 0;
    for (unsigned k = 0; k < count; ++k) {
        std::size_t sum = 0;
        for (unsigned w = 0; w < weighers.size(); ++w) sum += load[static_cast<std::size_t>(w) * count + k];
        busiest = std::max(busiest, sum);
    }
    if (double(busiest) * leastGain > double(parts.primitives)) return false;
    shares.clear();
    for (const BlockBox& r : regions) {
        FrameShare share;
        share.only.boxes = boxes.data();
        share.only.region = r;
        // The region's pixels, within the viewport.
        int x0 = std::max(viewport[0], (firstColumn + r.x0) * block);
        int x1 = std::min(viewport[0] + width, (firstColumn + r.x1 + 1) * block);
        int y0 = std::max(viewport[1], (firstRow + r.y0) * block);
        int y1 = std::min(viewport[1] + height, (firstRow + r.y1 + 1) * block);
        share.scissor[0] = x0;
        share.scissor[1] = y0;
        share.scissor[2] = std::max(0, x1 - x0);
        share.scissor[3] = std::max(0, y1 - y0);
        shares.push_back(share);
    }
    return true;

}

DrawCrew::~DrawCrew() { stop(); }

void DrawCrew::start(HDC dc, unsigned count, HGLRC lent, std::function<void()> prepare, Wanted wanted) {
    stop();
    dc_ = dc;
    {
        std::lock_guard<std::mutex> hold(lock_);
        ending_ = false;
        declined_ = false;
        starting_ = count > 0 || lent != nullptr;
    }
    if (count == 0 && lent == nullptr) return;
    // Checking for threads and making contexts take a good while when the
    // processors are busy (tenths of a second while a tree is scanned): a
    // thread of its own does it, and each drawer makes its own context.
    auto begin = [this, count, lent, prepare = std::move(prepare), wanted = std::move(wanted)] {
        // Drawn before any drawer binds a context to the surface: the library
        // gives no assurance for a surface drawn on by two threads at once.
        if (lent != nullptr && wglMakeCurrent(dc_, lent) != 0) {
            if (prepare) prepare();
            wglMakeCurrent(nullptr, nullptr);
            wglReleaseThread();
        }
        if (count > 0 && wanted && !waitUntilWanted(wanted)) {
            {
                std::lock_guard<std::mutex> hold(lock_);
                starting_ = false;
            }
            done_.notify_all();
            return;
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

bool DrawCrew::waitUntilWanted(const Wanted& wanted) {
    Need need = wanted();
    std::unique_lock<std::mutex> hold(lock_);
    while (need == Need::NotYet && !ending_) {
        wake_.wait_for(hold, kWantedEvery);
        if (ending_) break;
        hold.unlock();
        need = wanted();
        hold.lock();
    }
    if (ending_) return false;
    declined_ = need == Need::No;
    return !declined_;
}

bool DrawCrew::declined() {
    std::lock_guard<std::mutex> hold(lock_);
    return declined_;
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
    weighers_.reset();
}

void DrawCrew::serve(Drawer& drawer) {
    drawer.context = wglCreateContext(dc_);
    bool current = drawer.context != nullptr && wglMakeCurrent(dc_, drawer.context) != 0;
    if (current) compileDrawingCode();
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
        const BlockBox& region = job.only.region;
        if (region.x0 <= region.x1 && region.y0 <= region.y1) {
            glViewport(job.viewport[0], job.viewport[1], job.viewport[2], job.viewport[3]);
            glEnable(GL_SCISSOR_TEST);
            glScissor(job.scissor[0], job.scissor[1], job.scissor[2], job.scissor[3]);
            DrawBreak check{[](void* user) { return !static_cast<std::atomic<bool>*>(user)->load(); }, &abandon_};
            drawVisibleParts(*job.scene, *job.parts, &check, &job.only);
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
    if (weighers_ == nullptr) {
        try {
            weighers_ = std::make_unique<Crew>(static_cast<unsigned>(sharing.size()));
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    std::vector<FrameShare> shares;
    if (!shareFrame(scene, parts, viewport, static_cast<unsigned>(sharing.size()), *weighers_, boxes_, shares, leastGain_))
        return false;
    const std::size_t count = sharing.size();

    // The clear is done before any region is drawn over it.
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
        job.only = shares[k].only;
        for (int i = 0; i < 4; ++i) job.scissor[i] = shares[k].scissor[i];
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
