// Every step after the scan on a tree far deeper than any thread stack could
// follow by recursion: the sums, the depth, both layouts (one after the other
// and side by side), the hit test, the way from a button to its node, the
// text form and the freeing of the tree, in a child process whose stack may
// not grow past 256 KiB.
#include "app/startup.h"
#include "scene/Build.h"
#include "scene/ButtonNodes.h"
#include "tree/Tree.h"
#include "ui/Click.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's realloc always copies, so the lists' one-record growth
// costs the square of their length there; its frames are larger too, so
// fewer levels still overflow a recursion.
constexpr int kLevels = 2000;
#else
constexpr int kLevels = 200000;
#endif

// A comb: on every level one directory "d" holding the next level and one
// file "f" of 1 byte; the deepest "d" holds a file of 1000 bytes.
Tree::SNode* makeComb(Tree& t) {
    Tree::SNode* root = t.addRoot("top");
    Tree::SNode* at = root;
    for (int i = 0; i < kLevels; ++i) {
        Tree::SNode* d = at->addChild("d");
        d->weight = 0;
        at->addChild("f")->weight = 1;
        at = d;
    }
    at->addChild("bottom")->weight = 1000;
    return root;
}

// The checks, in the child; returns the number of the first that failed.
int deepSteps() {
    rlimit stack{256 * 1024, 256 * 1024};
    if (setrlimit(RLIMIT_STACK, &stack) != 0) return 90;
    auto* t = new Tree;
    Tree::SNode* root = makeComb(*t);
    if (treepoids(root) != kLevels + 1000.0) return 1;
    float depth = profmax(root, 0);
    if (depth != static_cast<float>(kLevels + 1)) return 2;
    const std::size_t entries = 2 * static_cast<std::size_t>(kLevels) + 1;
    for (unsigned threads : {1u, 2u}) {
        Scene scene = buildScene(root, depth, entries, threads);
        if (static_cast<std::size_t>(scene.quadrilateres.count()) != entries) return 3;
        if (static_cast<std::size_t>(scene.lignes.count()) != entries) return 4;
        if (static_cast<std::size_t>(scene.btnr.count()) != 2 * entries) return 5;
        HitTest hit(scene.btnr);
        // In both layouts the directories come first, down to the bottom,
        // then the files on the way back up: the bottom's buttons are the
        // kLevels-th of each.
        const std::size_t bottom = kLevels;
        std::vector<const Tree::SNode*> chain;
        if (!buttonChain(root, bottom, chain) || chain.size() != static_cast<std::size_t>(kLevels) + 1 ||
            std::string(chain.back()->getName()) != "bottom")
            return 6;
        EntryFacts facts;
        if (!entryFacts(hit, root, bottom, nullptr, &facts) || facts.size != "1000") return 7;
        if (!buttonChain(root, entries + bottom, chain) || std::string(chain.back()->getName()) != "bottom") return 8;
        // A click at the treemap's far corner: the deepest rectangle there.
        if (chooseButton(hit, 0.999f, 0.999f) >= hit.size()) return 11;
    }
    std::ostringstream text;
    text << *t;
    std::string s = text.str();
    // "top(", then "d(" per level, "bottom()", then ")" and ",f()" per level
    // on the way back up, and the root's ")".
    if (s.compare(0, 6, "top(d(") != 0 || s.find("bottom()") == std::string::npos) return 9;
    if (s.size() != 4 + static_cast<std::size_t>(kLevels) * 7 + 8 + 1) return 10;
    delete t;
    return 0;
}

TEST(DeepTree, EveryStepAfterTheScanOnASmallStack) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) _exit(deepSteps());
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
