#include "ui/Click.h"

#include "platform/process.h"
#include "platform/threads.h"
#include "scene/Crew.h"
#include "scene/ButtonNodes.h"
#include "tree/OutOfMemory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// The name of button `name` (null: none) as the command's argument.
void copyChosen(const char* name, char (&chosen)[kButtonNameSize]) {
    if (name == nullptr) {
        std::memcpy(chosen, kNoZone, sizeof kNoZone);
        return;
    }
    std::memcpy(chosen, name, kButtonNameSize);
    // The layouts always terminate a name; the command must never read past
    // the field even if one didn't.
    chosen[kButtonNameSize - 1] = 0;
}

}  // namespace

void scenePoint(int px, int py, float* x, float* y) {
    // The differences are taken in 64 bits so that no int argument overflows;
    // from the window they are 16-bit values anyway.
    *x = static_cast<float>(static_cast<double>(static_cast<long long>(px) - 384) / 384);
    *y = static_cast<float>(static_cast<double>(384 - static_cast<long long>(py)) / 384);
}

namespace {

// Buttons copied per task: large enough that handing tasks out costs nothing.
constexpr std::size_t kButtonsPerTask = std::size_t{1} << 16;
// Fewer buttons are copied on the calling thread alone.
constexpr std::size_t kParallelFrom = std::size_t{1} << 18;

}  // namespace

HitTest::HitTest(const RecordList<SButton>& buttons, unsigned threads) : buttons_(buttons.data()) {
    std::size_t n = buttons.count() > 0 ? static_cast<std::size_t>(buttons.count()) : 0;
    if (n == 0) return;
    // Left uninitialised: every edge is written below, each page first by the
    // thread that copies into it.
    whileBuilding("the hit test", [&] { edges_.reset(new Edges[n]); });
    size_ = n;
    Edges* edges = edges_.get();
    const SButton* from = buttons.data();
    auto copy = [edges, from](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
            edges[i] = Edges{from[i].xmin, from[i].xmax, from[i].ymin, from[i].ymax};
    };
    if (threads == 0) threads = ProcessorCount();
    std::size_t tasks = (n + kButtonsPerTask - 1) / kButtonsPerTask;
    if (threads < 2 || n < kParallelFrom) {
        copy(0, n);
        return;
    }
    whileBuilding("the hit test", [&] {
        Crew crew(static_cast<unsigned>(std::min<std::size_t>(threads, tasks)));
        crew.run(tasks, [&](std::size_t task, unsigned) {
            std::size_t begin = task * kButtonsPerTask;
            copy(begin, std::min(n, begin + kButtonsPerTask));
        });
    });
}

HitTest::HitTest(HitTest&& other) noexcept
    : edges_(std::move(other.edges_)),
      size_(std::exchange(other.size_, 0)),
      buttons_(std::exchange(other.buttons_, nullptr)) {}

HitTest& HitTest::operator=(HitTest&& other) noexcept {
    if (this != &other) {
        edges_ = std::move(other.edges_);
        size_ = std::exchange(other.size_, 0);
        buttons_ = std::exchange(other.buttons_, nullptr);
    }
    return *this;
}

std::size_t chooseButton(const HitTest& hit, float x, float y) {
    const HitTest::Edges* edges = hit.edges_.get();
    std::size_t n = hit.size_;
    float bestWidth = 1.0f;
    float bestHeight = 1.0f;
    std::size_t best = n;  // none yet
    for (std::size_t i = 0; i < n; ++i) {
        const HitTest::Edges& b = edges[i];
        if (!(x > b.xmin) || !(b.xmax > x) || !(y > b.ymin) || !(b.ymax > y)) continue;
        float w = b.xmax - b.xmin;
        float h = b.ymax - b.ymin;
        if (w <= bestWidth || h <= bestHeight) {
            bestWidth = w;
            bestHeight = h;
            best = i;
        }
    }
    return best;
}

const char* buttonName(const HitTest& hit, std::size_t index) {
    return index < hit.size_ ? hit.buttons_[index].name : nullptr;
}

void chooseName(const HitTest& hit, float x, float y, char (&chosen)[kButtonNameSize]) {
    copyChosen(buttonName(hit, chooseButton(hit, x, y)), chosen);
}

bool entryFacts(const HitTest& hit, const Tree::SNode* root, std::size_t index, LeafType leafType,
                EntryFacts* facts) {
    if (root == nullptr) return false;
    return entryFacts(hit, root, root->getName(), index, leafType, facts);
}

bool entryFacts(const HitTest& hit, const Tree::SNode* root, const std::string& rootPath, std::size_t index,
                LeafType leafType, EntryFacts* facts) {
    const char* name = buttonName(hit, index);
    if (name == nullptr || root == nullptr || facts == nullptr) return false;
    std::vector<const Tree::SNode*> chain;
    if (!buttonChain(root, index, hit.size(), chain)) return false;
    const Tree::SNode* node = chain.back();
    // A list laid out from another tree could still reach a node by its
    // index: the node must carry the button's name, cut as the layouts cut it.
    char cut[kButtonNameSize];
    copyButtonName(cut, node->getName());
    if (std::strncmp(cut, name, kButtonNameSize) != 0) return false;

    // The root's path is the one the scan was given, or the path to it from
    // there; the scan reaches every entry below it by its names, one
    // directory after the other.
    std::string path = rootPath;
    bool separator = !path.empty() && path.back() != '/';
    for (const Tree::SNode* n : chain) {
        if (separator) path += '/';
        path += n->getName();
        separator = true;
    }
    char size[400];  // the longest "%.0f" of a double is 309 digits
    std::snprintf(size, sizeof size, "%.0f", node->weight);
    const char* type = "dir";
    if (node->getNbChild() == 0) type = leafType != nullptr ? leafType(path.c_str()) : "file";
    facts->path = std::move(path);
    facts->size = size;
    facts->type = type;
    return true;
}

void afficher_entree(const HitTest& hit, const Tree::SNode* root, LeafType leafType, int px, int py) {
    afficher_entree(hit, root, root != nullptr ? std::string(root->getName()) : std::string(), leafType, px, py);
}

void afficher_entree(const HitTest& hit, const Tree::SNode* root, const std::string& rootPath, LeafType leafType,
                     int px, int py) {
    float x = 0;
    float y = 0;
    scenePoint(px, py, &x, &y);
    std::size_t index = chooseButton(hit, x, y);
    char chosen[kButtonNameSize];
    copyChosen(buttonName(hit, index), chosen);
    whileBuilding("the command", [&] {
        EntryFacts facts;
        EnvironmentChange changes[3] = {{kPathVariable, nullptr}, {kSizeVariable, nullptr}, {kTypeVariable, nullptr}};
        if (root != nullptr && entryFacts(hit, root, rootPath, index, leafType, &facts)) {
            changes[0].value = facts.path.c_str();
            changes[1].value = facts.size.c_str();
            changes[2].value = facts.type;
        }
        RunCommandAndWait("afficher", chosen, changes, 3);
    });
}

void afficher_nom(const HitTest& hit, int px, int py) { afficher_entree(hit, nullptr, nullptr, px, py); }
