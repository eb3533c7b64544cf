// Threads that draw one frame together, each a region of it, with an OpenGL
// context of their own made current on the window's surface.
//
// On Mesa's llvmpipe the cost of a large picture is per primitive on the
// thread that issues it, whatever the primitive's size; with several contexts
// on several threads, each drawing only the records that may touch its region
// under a scissor box over it, a frame takes a fraction of the time. The
// scissor box leaves how each primitive is rasterized alone: every pixel gets
// what drawing all the records in one context gives it. Region edges fall on
// multiples of 64 rows and 64 columns of the surface, so that no two threads
// ever write the same block of pixels. The regions are rectangles of blocks,
// cut so that each holds about as many primitives: the records of a picture
// crowd into a few rows of blocks (the treemap's), which bands of whole rows
// could not share out.
#pragma once

#include "app/draw.h"
#include "platform/glcontext.h"
#include "platform/threads.h"
#include "scene/Crew.h"

#include <atomic>
#include <cstddef>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// One drawer's share of a frame: its region (in blocks of the viewport, with
// the box of every record of the frame's parts) and the same region in
// pixels of the surface, for a scissor box (x, y, width, height).
struct FrameShare {
    PartsRegion only;
    int scissor[4] = {0, 0, 0, 0};
};

// Shares out the frame of `parts` of `scene` in `viewport` (x, y, width,
// height in pixels of the surface) among `count` drawers, the records
// weighed on `weighers`: fills `boxes` with each record's box of blocks
// (which the shares point into) and `shares` with one share a drawer, the
// regions together covering the viewport, a drawer with nothing to draw
// given an empty one. False, with nothing shared, for an empty viewport, no
// drawer, or a viewport of more blocks than a box can count; and when the
// frame's primitives are not at least `leastGain` times those of the
// busiest drawer (records that cross every region, as the lines fanning out
// from a directory of 300,000 files do): one thread then draws the frame as
// soon, and each context given them all would hold the library's memory for
// them all (6 contexts took 1.1 GB for that directory where one takes 0.5).
// Region edges lie on multiples of `block` rows and columns of the surface:
// by default the blocks of pixels the library writes at once, each drawn by
// one context.
inline constexpr double kSharedGain = 1.5;
inline constexpr int kShareBlock = 64;
bool shareFrame(const Scene& scene, const VisibleParts& parts, const int (&viewport)[4], unsigned count, Crew& weighers,
                std::vector<BlockBox>& boxes, std::vector<FrameShare>& shares, double leastGain = kSharedGain,
                int block = kShareBlock);

class DrawCrew {
public:
    // Frames of fewer primitives than this are left to the caller: one
    // thread draws them quicker than they are handed out.
    static constexpr std::size_t kPrimitivesShared = 32768;
    // The fewest entries whose frame can reach that: each draws at most
    // seven primitives (a rectangle's fill and four edges, a segment and
    // its mark).
    static constexpr std::size_t kEntriesShared = (kPrimitivesShared + 6) / 7;

    // Whether drawers are wanted, asked by the crew's thread before it starts
    // any: again every few milliseconds while the answer is not known yet.
    enum class Need { Yes, No, NotYet };
    using Wanted = std::function<Need()>;

    // `leastGain` as shareFrame takes it: frames that gain less are left to
    // the caller as well.
    explicit DrawCrew(std::size_t sharedFrom = kPrimitivesShared, double leastGain = kSharedGain)
        : sharedFrom_(sharedFrom), leastGain_(leastGain) {}

    // How many drawers the viewer starts on `processors` processors: a few,
    // each with a context and the library's rasterizer threads of its own.
    static unsigned sizeFor(unsigned processors);
    ~DrawCrew();
    DrawCrew(const DrawCrew&) = delete;
    DrawCrew& operator=(const DrawCrew&) = delete;

    // Starts up to `count` drawers on the surface of `dc` and returns at
    // once: each makes a context of its own on its own thread, and shares
    // the frames drawn once it is ready. Fewer, or none, when contexts or
    // threads can't be had. The context current on the calling thread stays.
    //
    // With `lent`, a context of `dc` current on no thread, the crew's own
    // thread first makes it current and calls `prepare` (the library's first
    // frame in a context takes a good while), then leaves it current on no
    // thread again, and only then do the drawers start. The caller takes it
    // back once settled() (or waitUntilReady()); `prepare` is skipped when
    // the context can't be made current.
    //
    // With `wanted`, the drawers start only once it says yes (each context
    // holds several megabytes of the library's, which a small tree's frames
    // never use); when it says no, none start and declined() is true.
    void start(HDC dc, unsigned count, HGLRC lent = nullptr, std::function<void()> prepare = {}, Wanted wanted = {});

    // Whether the last start's `wanted` said no.
    bool declined();

    // Waits until every drawer started is ready to draw or has failed to;
    // returns how many are ready.
    unsigned waitUntilReady();

    // Whether waitUntilReady would return at once. Until then drawers are
    // making their contexts current on the surface, and the library gives
    // no assurance for a surface drawn on meanwhile by another thread.
    bool settled();

    // Ends the drawers and deletes their contexts; before `dc` goes.
    void stop();

    unsigned size() const { return static_cast<unsigned>(drawers_.size()); }

    // Clears the back buffer to white and draws `parts` of `scene` into the
    // current context's viewport, a region for each drawer ready, waiting meanwhile
    // in `stop` (called every few milliseconds). Returns false when `stop`
    // broke the drawing off. Sets `drawn` false, drawing nothing, when there
    // are no drawers or fewer primitives than the crew shares.
    bool draw(const Scene& scene, const VisibleParts& parts, const DrawBreak* stop, bool* drawn);

    // As a PartsDrawing for drawScene.
    PartsDrawing drawing();

private:
    struct Job {
        bool shares = false;  // this drawer has a part in the frame
        const Scene* scene = nullptr;
        const VisibleParts* parts = nullptr;
        int viewport[4] = {0, 0, 0, 0};
        PartsRegion only;   // its region, in blocks of the viewport
        int scissor[4] = {0, 0, 0, 0};  // the same in pixels of the surface
    };
    struct Drawer {
        HGLRC context = nullptr;
        Thread thread;
        Job job;
        bool reported = false;  // its thread has said whether it can draw
        bool ready = false;     // its context is current on its thread, warmed up
    };
    void serve(Drawer& drawer);
    // Asks `wanted` until it says yes (true) or no, or the crew ends.
    bool waitUntilWanted(const Wanted& wanted);
    bool allReported() const;  // under lock_

    std::size_t sharedFrom_;
    double leastGain_;
    std::vector<BlockBox> boxes_;  // of the frame's records, kept for the next
    std::unique_ptr<Crew> weighers_;  // work the boxes out, made with the first frame shared
    HDC dc_ = nullptr;
    Thread starter_;          // checks for threads, then starts the drawers
    bool starting_ = false;   // it has not finished
    bool declined_ = false;   // it started none: they were not wanted
    std::vector<std::unique_ptr<Drawer>> drawers_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable done_;
    unsigned generation_ = 0;  // one more for every frame handed out
    unsigned finished_ = 0;    // drawers done with the current frame
    bool ending_ = false;
    std::atomic<bool> abandon_{false};  // the frame was broken off: stop drawing
};
