#include "scene/Build.h"

#include "platform/memory.h"
#include "platform/threads.h"
#include "scene/Layouts.h"
#include "tree/OutOfMemory.h"

#include <algorithm>
#include <optional>

namespace {

// Threads that fault the scene's memory in while the layouts fill it: a few
// are enough, more only contend for the kernel's page allocator.
constexpr unsigned kPrefaultThreads = 4;

void done(void (*stepDone)(const char*), const char* step) {
    if (stepDone != nullptr) stepDone(step);
}

// Lays out the diagram on a second thread while this one lays out the
// treemap, each writing its buttons into room of its own, one after the
// other. Returns false, with the lists as they were, when it could not be
// done that way.
bool layOutSideBySide(Scene& scene, const Tree::SNode* root, float depth, std::size_t entries,
                      void (*stepDone)(const char*)) {
    int quads = scene.quadrilateres.count();
    int lines = scene.lignes.count();
    int buttons = scene.btnr.count();
    std::size_t first = static_cast<std::size_t>(buttons);
    std::optional<RecordRoom<SButton>> treemapRoom = scene.btnr.roomAt(first, entries);
    std::optional<RecordRoom<SButton>> diagramRoom = scene.btnr.roomAt(first + entries, entries);
    if (!treemapRoom || !diagramRoom) return false;
    RecordList<SLine>& lineList = scene.lignes;
    Thread diagram;
    // Memory running out on the diagram's thread is answered on this one.
    bool diagramFailed = false;
    auto diagramBody = [&lineList, &diagramRoom, &diagramFailed, root, depth] {
        try {
            base(lineList, *diagramRoom, root, depth);
        } catch (const std::bad_alloc&) {
            diagramFailed = true;
        }
    };
    if (!diagram.start(diagramBody)) return false;
    try {
        treemap(scene.quadrilateres, *treemapRoom, root, depth);
    } catch (const std::bad_alloc&) {
        diagram.join();
        throw;
    }
    done(stepDone, "treemap");
    diagram.join();
    if (diagramFailed) throw std::bad_alloc();
    // Each layout makes one button per entry; a room filled short or beyond
    // its size means the count was wrong: start again, one after the other.
    if (!scene.btnr.take(*treemapRoom) || !scene.btnr.take(*diagramRoom)) {
        scene.quadrilateres.truncate(quads);
        scene.lignes.truncate(lines);
        scene.btnr.truncate(buttons);
        return false;
    }
    done(stepDone, "diagram");
    return true;
}

Scene buildSceneOf(const Tree::SNode* root, float depth, std::size_t entries, unsigned threads,
                   void (*stepDone)(const char*)) {
    Scene scene;
    if (root == nullptr) return scene;
    if (entries > 0) {
        // Each entry is one rectangle and one button in the treemap, one line
        // and one button in the diagram: the prefault threads fault that room
        // in while the layouts write it. Without a count the lists simply
        // grow, at the same cost, without a walk of the tree to count it.
        SetPrefaultThreads(std::min(threads, kPrefaultThreads));
        scene.quadrilateres.prepare(entries);
        scene.lignes.prepare(entries);
        scene.btnr.prepare(2 * entries);
        SetPrefaultThreads(0);
        if (threads > 1 && layOutSideBySide(scene, root, depth, entries, stepDone)) return scene;
    }
    treemap(scene, root, depth);
    done(stepDone, "treemap");
    base(scene, root, depth);
    done(stepDone, "diagram");
    return scene;
}

}  // namespace

Scene buildScene(const Tree::SNode* root, float depth, std::size_t entries, unsigned threads,
                 void (*stepDone)(const char*)) {
    return whileBuilding("the picture", [&] { return buildSceneOf(root, depth, entries, threads, stepDone); });
}
