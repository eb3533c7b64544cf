#include "app/offscreencrew.h"

#include "app/draw.h"
#include "app/drawcrew.h"
#include "scene/Crew.h"
#include "platform/memory.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace {

// The regions of a shared picture: a large tree's picture is drawn at the
// same speed all over, save where it is not, which blocks of 64 pixels (the
// window's) split too coarsely: at 1,000,000 entries, the last of 3 drawers
// ended 2.5 ms sooner with 32.
constexpr int kPictureBlock = 32;

// Every this many breaks of drawVisibleParts (4,096 records each), a drawer
// of a region has the library start on what it was given: its rasterizer
// threads draw while the drawer goes on giving it primitives, rather than all
// at the read at the end (4 ms sooner at 1,000,000 entries; every 2,048
// records was 8 ms later than every 16,384). Not for a whole frame: one that
// could not be shared is one of primitives across it all, which the library
// then goes over again for every flush (300,000 files in one directory:
// 1.6 s to draw rather than 1.1).
constexpr int kBreaksBetweenFlushes = 4;

bool flushNowAndThen(void* user) {
    int& breaks = *static_cast<int*>(user);
    if (++breaks % kBreaksBetweenFlushes == 0) glFlush();
    return true;
}

}  // namespace

// A drawer's part of the frame handed out last.
struct OffscreenCrew::Job {
    bool shares = false;
    bool whole = false;  // the whole frame, not a region of it
    const Scene* scene = nullptr;
    const VisibleParts* parts = nullptr;
    FrameShare share;
    unsigned char* rgb = nullptr;  // the whole picture's, top row first
};

struct OffscreenCrew::Drawer {
    Thread thread;
    bool reported = false;  // its thread has said whether it can draw
    bool ready = false;     // its context is current on its thread, warmed up
    Job job;
};

OffscreenCrew::OffscreenCrew() = default;

OffscreenCrew::~OffscreenCrew() {
    end();
    for (auto& d : drawers_) d->thread.join();
}

void OffscreenCrew::end() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        ending_ = true;
    }
    wake_.notify_all();
}

void OffscreenCrew::start(unsigned count, int side) {
    const bool first = drawers_.empty();
    if (first) side_ = side;
    if (side != side_ || count <= drawers_.size()) return;
    const unsigned more = count - static_cast<unsigned>(drawers_.size());
    // Each context starts the library's own rasterizer threads as well.
    if (!CanStartThreads(more * (ProcessorCount() + 1))) return;
    // Made here, beside the scan, rather than when the frame comes: the
    // picture with the first drawer, the threads that share a frame out with
    // the drawers that take the shares.
    try {
        if (first) picture_.assign(static_cast<std::size_t>(side) * static_cast<std::size_t>(side) * 3, 255);
        if (count > 1 && weighers_ == nullptr) weighers_ = std::make_unique<Crew>(ProcessorCount());
    } catch (const std::bad_alloc&) {
    }
    for (unsigned i = 0; i < more; ++i) {
        auto drawer = std::make_unique<Drawer>();
        Drawer* d = drawer.get();
        {
            std::lock_guard<std::mutex> hold(lock_);
            drawers_.push_back(std::move(drawer));
        }
        if (!d->thread.start([this, d] { serve(*d); })) {
            std::lock_guard<std::mutex> hold(lock_);
            d->reported = true;
            break;
        }
    }
}

void OffscreenCrew::serve(Drawer& drawer) {
    // Before the context: its library's memory comes from this thread's heap.
    AskLargePagesForThisThreadsHeap();
    std::string why;
    std::unique_ptr<OffscreenContext> context = OffscreenContext::open(side_, side_, true, &why);
    if (context != nullptr) compileDrawingCode();
    {
        std::lock_guard<std::mutex> hold(lock_);
        drawer.reported = true;
        drawer.ready = context != nullptr;
    }
    done_.notify_all();
    if (context == nullptr) return;
    const int side = side_;
    unsigned seen = 0;
    std::vector<unsigned char> bottomFirst;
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
        bool read = true;
        const BlockBox& region = job.share.only.region;
        const int* s = job.share.scissor;
        if (job.whole || (region.x0 <= region.x1 && region.y0 <= region.y1 && s[2] > 0 && s[3] > 0)) {
            glViewport(0, 0, side, side);
            // The whole buffer cleared first, as drawVisibleParts clears the
            // region again: the library writes every page of a whole clear
            // before anything reads it, where drawing into fresh pages
            // first reads each one and then copies it, a drawer's threads
            // queueing for it (2 ms sooner at 1,000,000 entries).
            glClearColor(1.0f, 1.0f, 1.0f, 0.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            glEnable(GL_SCISSOR_TEST);
            glScissor(s[0], s[1], s[2], s[3]);
            int breaks = 0;
            const DrawBreak flushes{flushNowAndThen, &breaks};
            drawVisibleParts(*job.scene, *job.parts, job.whole ? nullptr : &flushes,
                             job.whole ? nullptr : &job.share.only);
            glDisable(GL_SCISSOR_TEST);
            // The region's rows, counted from the bottom, go to the picture's
            // rows counted from the top.
            while (glGetError() != GL_NO_ERROR) {
            }
            const std::size_t row = static_cast<std::size_t>(s[2]) * 3;
            bottomFirst.resize(row * static_cast<std::size_t>(s[3]));
            glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glPixelStorei(GL_PACK_ROW_LENGTH, 0);
            glPixelStorei(GL_PACK_SKIP_ROWS, 0);
            glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
            glReadPixels(s[0], s[1], s[2], s[3], GL_RGB, GL_UNSIGNED_BYTE, bottomFirst.data());
            glPopClientAttrib();
            read = glGetError() == GL_NO_ERROR;
            for (int y = 0; read && y < s[3]; ++y)
                std::memcpy(job.rgb + (static_cast<std::size_t>(side - 1 - (s[1] + y)) * side + s[0]) * 3,
                            bottomFirst.data() + static_cast<std::size_t>(y) * row, row);
        }
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (!read) failed_ = true;
            ++finished_;
        }
        done_.notify_all();
    }
    context.reset();
}

std::vector<OffscreenCrew::Drawer*> OffscreenCrew::readyDrawers() {
    std::vector<Drawer*> ready;
    std::unique_lock<std::mutex> hold(lock_);
    done_.wait(hold, [this] { return std::all_of(drawers_.begin(), drawers_.end(), [](const auto& d) { return d->reported; }); });
    if (ending_) return ready;
    for (auto& d : drawers_)
        if (d->ready) ready.push_back(d.get());
    return ready;
}

bool OffscreenCrew::ready() { return !readyDrawers().empty(); }

bool OffscreenCrew::draw(const Scene& scene, const VisibleParts& parts, std::vector<unsigned char>* rgb) {
    std::vector<Drawer*> sharing = readyDrawers();
    if (sharing.empty()) return false;
    const int viewport[4] = {0, 0, side_, side_};
    std::vector<BlockBox> boxes;
    std::vector<FrameShare> shares;
    bool shared = false;
    if (parts.primitives >= DrawCrew::kPrimitivesShared) {
        try {
            std::unique_ptr<Crew> own;
            if (weighers_ == nullptr) own = std::make_unique<Crew>(ProcessorCount());
            Crew& weighers = weighers_ != nullptr ? *weighers_ : *own;
            shared = shareFrame(scene, parts, viewport, static_cast<unsigned>(sharing.size()), weighers, boxes, shares,
                                kSharedGain, kPictureBlock);
        } catch (const std::bad_alloc&) {
        }
    }
    if (!shared) {
        // One drawer draws it all, the others stay idle.
        sharing.resize(1);
        shares.assign(1, FrameShare{});
        shares[0].scissor[2] = side_;
        shares[0].scissor[3] = side_;
    }
    // White where no region reaches; the one made with the drawers is already.
    std::vector<unsigned char> picture = std::move(picture_);
    const std::size_t bytes = static_cast<std::size_t>(side_) * static_cast<std::size_t>(side_) * 3;
    if (picture.size() != bytes) picture.assign(bytes, 255);
    std::unique_lock<std::mutex> hold(lock_);
    for (auto& d : drawers_) d->job.shares = false;
    for (std::size_t k = 0; k < sharing.size(); ++k) {
        Job& job = sharing[k]->job;
        job.shares = true;
        job.whole = !shared;
        job.scene = &scene;
        job.parts = &parts;
        job.share = shares[k];
        job.rgb = picture.data();
    }
    finished_ = 0;
    failed_ = false;
    ++generation_;
    wake_.notify_all();
    // The threads that shared the frame out end while the drawers draw, not
    // after the picture is written.
    hold.unlock();
    weighers_.reset();
    hold.lock();
    done_.wait(hold, [&] { return finished_ == sharing.size(); });
    if (failed_) return false;
    *rgb = std::move(picture);
    return true;
}
