#include "app/startup.h"

#include "platform/files.h"
#include "platform/memory.h"
#include "platform/threads.h"
#include "scan/Scanner.h"
#include "tree/OutOfMemory.h"
#include "tree/Walk.h"

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

int FileSize(const char* path, std::uint64_t* size) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return 1;
    *size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    return 0;
}

void PopulateNode(Tree::SNode* node, const char* path) { SequentialScanner().scan(node, path); }

double treepoids(Tree::SNode* node) {
    // Each node with children gets the sum of its children's weights, added in
    // their order once each child has its own: the order of a recursion, the
    // way down kept here rather than on the thread stack.
    struct Level {
        Tree::SNode* node;
        unsigned next;
        double sum;
    };
    if (node->getNbChild() == 0) return node->weight;
    std::vector<Level> stack;
    stack.push_back(Level{node, 0, 0});
    while (!stack.empty()) {
        Level& top = stack.back();
        if (top.next == top.node->getNbChild()) {
            top.node->weight = top.sum;
            double sum = top.sum;
            stack.pop_back();
            if (!stack.empty()) stack.back().sum += sum;
            continue;
        }
        Tree::SNode* child = top.node->getChild(static_cast<int>(top.next++));
        if (child->getNbChild() == 0) top.sum += child->weight;
        else stack.push_back(Level{child, 0, 0});
    }
    return node->weight;
}

namespace {

// Calls visit(node, depth) for every node under `node` (itself at depth 0),
// depth first, with `stack` for the way down: no thread stack goes with the
// depth of the tree, so a spare thread's small stack walks any tree.
template <typename Visit>
void everyNode(const Tree::SNode* node, std::vector<WalkLevel>& stack, Visit visit) {
    visit(node, 0u);
    walkBelow(node, stack, [&visit](const Tree::SNode* child, unsigned depth) {
        visit(child, depth);
        return true;
    });
}

float deepest(const Tree::SNode* node, float depth, std::vector<WalkLevel>& stack) {
    unsigned most = 0;
    everyNode(node, stack, [&most](const Tree::SNode*, unsigned d) { most = d > most ? d : most; });
    // Counted one level at a time, as depth + 1 per level would be.
    float result = depth;
    for (unsigned i = 0; i < most; ++i) result += 1;
    return result;
}

std::size_t countNodes(const Tree::SNode* node, std::vector<WalkLevel>& stack) {
    std::size_t n = 0;
    everyNode(node, stack, [&n](const Tree::SNode*, unsigned) { ++n; });
    return n;
}

}  // namespace

float profmax(Tree::SNode* node, float depth) {
    std::vector<WalkLevel> stack;
    return deepest(node, depth, stack);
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

}  // namespace

namespace {

std::size_t loadTreeOf(const std::string& rootPath, unsigned threads, ScanReport* report, ScanProgress* progress,
                       const ScanRules* rules);

}  // namespace

std::size_t loadTree(const std::string& rootPath, unsigned threads, ScanReport* report, ScanProgress* progress,
                     const ScanRules* rules) {
    return whileBuilding("the tree", [&] { return loadTreeOf(rootPath, threads, report, progress, rules); });
}

namespace {

std::size_t loadTreeOf(const std::string& rootPath, unsigned threads, ScanReport* report, ScanProgress* progress,
                       const ScanRules* rules) {
    if (threads == 0) threads = ProcessorCount();
    bool parallel = threads > 1;
    tree = new Tree;
    Tree::SNode* root = tree->addRoot(rootPath.c_str());
    // A root that can't be listed keeps this weight: never an unwritten value.
    root->weight = 0;
    // While the pool reads ahead, a helper faults in the memory of the next
    // nodes before the scan needs it.
    if (parallel) SetPrefaultThreads(1);
    std::unique_ptr<Scanner> scanner = makeScanner(threads);
    if (rules != nullptr) scanner->setRules(*rules);
    // The counters are kept whether or not anyone reads them, so that the
    // scan costs the same with and without a progress line.
    ScanProgress unwatched;
    scanner->setProgress(progress != nullptr ? progress : &unwatched);
    ScanReport ended = scanner->scan(root, rootPath);
    if (progress != nullptr) progress->finish();
    if (report != nullptr) *report = std::move(ended);
    if (parallel) SetPrefaultThreads(0);
    stepDone("scan");
    // The depth and the number of entries (for the scene to make room for its
    // records) only read the children: where there are threads to spare, two
    // more take them while this one sums the weights. Their stacks for the
    // way down are made here, so that they rarely need memory of their own.
    std::size_t nodes = 0;
    float depth = 0;
    std::vector<WalkLevel> depthStack;
    std::vector<WalkLevel> countStack;
    depthStack.reserve(256);
    countStack.reserve(256);
    // Memory running out on a spare thread is answered on this one.
    std::atomic<bool> spareFailed{false};
    auto spare = [&spareFailed](auto body) {
        return [body, &spareFailed] {
            try {
                body();
            } catch (const std::bad_alloc&) {
                spareFailed = true;
            }
        };
    };
    Thread depthThread;
    Thread countThread;
    bool depthApart = parallel && depthThread.start(spare([root, &depth, &depthStack] { depth = deepest(root, 0, depthStack); }));
    bool counted = parallel && countThread.start(spare([root, &nodes, &countStack] { nodes = countNodes(root, countStack); }));
    try {
        treepoids(root);
    } catch (const std::bad_alloc&) {
        depthThread.join();
        countThread.join();
        throw;
    }
    stepDone("sums");
    if (depthApart) depthThread.join();
    else depth = deepest(root, 0, depthStack);
    countThread.join();
    if (spareFailed) throw std::bad_alloc();
    profmax_val = depth;
    stepDone("depth");
    return counted ? nodes - 1 : 0;
}

}  // namespace
