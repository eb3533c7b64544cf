// Threads that draw one picture together for a file, each a region of it in
// an offscreen OpenGL context of its own, as the window's crew of drawers
// does on the window's surface (see drawcrew.h): on Mesa's llvmpipe the cost
// of a large picture is per primitive on the thread that issues it.
#pragma once

#include "platform/offscreen.h"
#include "platform/threads.h"
#include "scene/Crew.h"
#include "scene/Scene.h"
#include "scene/Visible.h"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

class OffscreenCrew {
public:
    OffscreenCrew();
    // Ends the drawers, each deleting its context on its own thread.
    ~OffscreenCrew();
    OffscreenCrew(const OffscreenCrew&) = delete;
    OffscreenCrew& operator=(const OffscreenCrew&) = delete;

    // Starts drawers until `count` have been started and returns at once:
    // each makes an offscreen context of `side` by `side` pixels on a thread
    // of its own and has the library compile its code for a first
    // primitive, while the caller goes on. Fewer, or none, when threads or
    // contexts can't be had. Called again with a larger count, it starts
    // more, of the same side; not while a frame is drawn.
    void start(unsigned count, int side);

    // Waits until every drawer is ready or has failed to be; true when one
    // at least is ready.
    bool ready();

    // Draws `parts` of `scene` into *rgb (side * side * 3 bytes, red, green,
    // blue, the top row first), the same pixels as drawVisibleParts in one
    // context of that size: waits until every drawer is ready or has failed
    // to be, shares the frame among those ready, each drawing its region and
    // reading it into *rgb. A frame too small to gain from sharing, or that
    // can't be shared, is drawn whole by one drawer. False, *rgb left alone,
    // when none is ready or a drawer could not read its pixels back.
    bool draw(const Scene& scene, const VisibleParts& parts, std::vector<unsigned char>* rgb);

    // Tells the drawers to end and returns at once: each deletes its context
    // and gives back its memory on its own thread while the caller goes on.
    // Nothing can be drawn after it.
    void end();

private:
    struct Job;
    struct Drawer;
    void serve(Drawer& drawer);
    // The drawers ready, once every one has said whether it is.
    std::vector<Drawer*> readyDrawers();

    int side_ = 0;
    // The threads that share a frame out, started with the drawers and ended
    // once they have shared one; null until then, or when they could not be
    // had.
    std::unique_ptr<Crew> weighers_;
    // The picture the next frame is read into, made white with the drawers.
    std::vector<unsigned char> picture_;
    std::vector<std::unique_ptr<Drawer>> drawers_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable done_;
    unsigned generation_ = 0;  // one more for every frame handed out
    unsigned finished_ = 0;    // drawers done with the current frame
    bool failed_ = false;      // a drawer of the current frame could not read it back
    bool ending_ = false;
};
