#include "app/startup.h"

#include "fs/FileHandling.h"
#include "platform/files.h"
#include "scene/Layouts.h"
#include "scene/Scene.h"
#include "tree/NodePool.h"

#include <algorithm>
#include <system_error>
#include <thread>

int FileSize(const char* path, std::uint64_t* size) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return 1;
    *size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    return 0;
}

void PopulateNode(Tree::SNode* node, const char* path) {
    Quorvel::DirListStruct* list = Quorvel::InitDirList(path, Quorvel::eAll);
    if (list == nullptr) return;
    std::string name;
    // Each entry's path is the directory's path and a separator, made once
    // here, then its name. An empty path lists the working directory; its
    // entries are reached by their bare names.
    std::string childPath(path);
    if (!childPath.empty()) childPath += '/';
    std::size_t prefix = childPath.size();
    while (Quorvel::GetNextDirFile(list, name)) {
        if (name == "." || name == "..") continue;
        Tree::SNode* child = node->addChild(name.c_str());
        childPath.resize(prefix);
        childPath += name;
        // An entry whose attributes can't be read weighs nothing.
        std::uint64_t size = 0;
        FileSize(childPath.c_str(), &size);
        child->weight = static_cast<double>(size);
        if (Quorvel::isDir(childPath.c_str())) PopulateNode(child, childPath.c_str());
    }
    Quorvel::ReleaseDirList(list);
}

double treepoids(Tree::SNode* node) {
    unsigned n = node->getNbChild();
    if (n != 0) {
        double sum = 0;
        for (unsigned i = 0; i < n; ++i) sum += treepoids(node->getChild(static_cast<int>(i)));
        node->weight = sum;
    }
    return node->weight;
}

float profmax(Tree::SNode* node, float depth) {
    float result = depth;
    for (unsigned i = 0; i < node->getNbChild(); ++i) {
        float d = profmax(node->getChild(static_cast<int>(i)), depth + 1);
        if (d > result) result = d;
    }
    return result;
}

std::string readRootPath(std::ifstream& stream) {
    std::string path;
    // Only a regular file is read: a FIFO or a device could block start-up.
    if (GetFileAttributesA("chemin.txt") != FILE_ATTRIBUTE_NORMAL) return path;
    stream.open("chemin.txt");
    if (!stream.is_open()) return path;
    std::getline(stream, path);
    // A line ended by CR LF loses its CR, as text-mode reading gives it.
    if (!stream.eof() && !path.empty() && path.back() == '\r') path.pop_back();
    return path;
}

void (*startupStepDone)(const char* step) = nullptr;

namespace {

void stepDone(const char* step) {
    if (startupStepDone != nullptr) startupStepDone(step);
}

std::size_t countNodes(Tree::SNode* node) {
    std::size_t n = 1;
    for (unsigned i = 0; i < node->getNbChild(); ++i) n += countNodes(node->getChild(static_cast<int>(i)));
    return n;
}

// A thread running `task` when `wanted` and one can be had; otherwise none,
// and the caller runs the task itself.
template <typename Task>
std::thread spare(bool wanted, Task task) {
    if (!wanted) return {};
    try {
        return std::thread(task);
    } catch (const std::system_error&) {
        return {};
    }
}

// Helpers that fault the scene's memory in while the layouts fill it: a few
// are enough, more only contend for the kernel's page allocator.
constexpr unsigned kMemoryHelpers = 4;

// The entries below the root when loadTree made room for their records, so
// that the two layouts can fill it side by side; 0 otherwise.
std::size_t preparedEntries = 0;

// Lays out the diagram on a spare thread, its buttons written into the room
// after the treemap's, while this thread lays out the treemap. Returns false,
// with the lists as they were, when it could not be done that way.
bool layOutSideBySide(std::size_t entries) {
    int quads = countquadrilateres;
    int lines = countlignes;
    int buttons = countbtnr;
    std::size_t first = static_cast<std::size_t>(buttons) + entries;
    bool opened = false;
    std::size_t made = 0;
    std::thread diagram = spare(true, [first, entries, &opened, &made] {
        opened = beginButtonRun(first, entries);
        if (!opened) return;
        base();
        made = endButtonRun();
    });
    if (!diagram.joinable()) return false;
    treemap();
    stepDone("treemap");
    diagram.join();
    if (!opened) {
        base();
        stepDone("diagram");
        return true;
    }
    // Each layout makes one button per entry; anything else would leave the
    // diagram's buttons out of place: start again, one layout after the other.
    if (made != entries || static_cast<std::size_t>(countbtnr) != first) {
        countquadrilateres = quads;
        countlignes = lines;
        countbtnr = buttons;
        return false;
    }
    countRunButtons(entries);
    stepDone("diagram");
    return true;
}

}  // namespace

void loadTree(const std::string& rootPath) {
    preparedEntries = 0;
    tree = new Tree;
    Tree::SNode* root = tree->addRoot(rootPath.c_str());
    // A root that can't be listed keeps this weight: never an unwritten value.
    root->weight = 0;
    // The file layer reads the tree ahead on several threads; the scan itself
    // stays the same depth-first walk and gets the same answers. Where it
    // does, a helper also faults in the memory of the next nodes before the
    // scan needs it.
    bool helped = GetPrescanThreads() > 1;
    node_pool::setFaultHelpers(helped ? 1 : 0);
    BeginTreePrescan(rootPath.c_str());
    PopulateNode(root, rootPath.c_str());
    EndTreePrescan();
    node_pool::setFaultHelpers(0);
    stepDone("scan");
    // The depth and the number of entries (to make room for the scene) only
    // read the children: where there are threads to spare, two more take
    // them while this one sums the weights.
    std::size_t nodes = 0;
    float depth = 0;
    std::thread depthThread = spare(helped, [root, &depth] { depth = profmax(root, 0); });
    std::thread countThread = spare(helped, [root, &nodes] { nodes = countNodes(root); });
    treepoids(root);
    stepDone("sums");
    if (depthThread.joinable()) depthThread.join();
    else depth = profmax(root, 0);
    profmax_val = depth;
    // Each entry below the root will be one rectangle and one button in the
    // treemap, one line and one button in the diagram: helpers fault that room
    // in while the layouts write it. On one thread the lists simply grow, at
    // the same cost, without a walk of the tree to count it.
    if (countThread.joinable()) {
        countThread.join();
        std::size_t entries = nodes - 1;
        prepareSceneLists(entries, entries, 2 * entries, std::min(GetPrescanThreads(), kMemoryHelpers));
        preparedEntries = entries;
    }
    stepDone("depth");
}

void layOutScene() {
    std::size_t entries = preparedEntries;
    preparedEntries = 0;
    if (entries > 0 && layOutSideBySide(entries)) return;
    treemap();
    stepDone("treemap");
    base();
    stepDone("diagram");
}
