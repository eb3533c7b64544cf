// Entries the user may not read or search stay leaves of their own size, and
// nothing around them is lost. Run as nobody: permissions don't bind root.
#include "robust.h"

namespace {

using namespace robust;

TEST_F(Robust, UnreadableEntriesAreLeavesOfTheirOwnSize) {
    struct Dir {
        const char* name;
        mode_t mode;
    };
    // Directories that can't be listed, or listed but not searched: each holds
    // a file and a readable subdirectory that the scan can't reach.
    const Dir closed[] = {
        {"noread", 0311},    // search but no read
        {"searchonly", 0111},
        {"nosearch", 0644},  // read but no search
        {"readonly", 0444},
        {"nothing", 0000},
        {"writeonly", 0200},
    };
    chmod(dir.path().c_str(), 0755);
    for (const Dir& d : closed) {
        for (const std::string& at : {dir / d.name, dir / "open/deeper/" + d.name}) {
            fixture::makeDir(dir / "open");
            fixture::makeDir(dir / "open/deeper");
            fixture::makeDir(at);
            fixture::makeFile(at + "/inside", 1000000);
            fixture::makeDir(at + "/sub");
            fixture::makeFile(at + "/sub/f", 2000000);
        }
    }
    // Files whose attributes can be read but not their contents.
    fixture::makeFile(dir / "secret", 33);
    fixture::makeFile(dir / "open/deeper/secret", 44);
    fixture::makeFile(dir / "open/readable", 55);
    chmod((dir / "secret").c_str(), 0);
    chmod((dir / "open/deeper/secret").c_str(), 0);
    for (const Dir& d : closed) {
        chmod((dir / d.name).c_str(), d.mode);
        chmod((dir / "open/deeper/" + d.name).c_str(), d.mode);
    }

    std::string path = dir.path();
    int status = fixture::runAsNobody([&] {
        // The independent walk, as the same user, sees the same permissions.
        Expected want = walk(path);
        Tree::SNode* root = scan(path);
        int fault = report(differs(root, want, "root"));
        // Its verdict, spelled out: every closed directory a leaf of its own size.
        for (Tree::SNode* parent : {root, child(child(root, "open"), "deeper")}) {
            for (const Dir& d : closed) {
                Tree::SNode* n = child(parent, d.name);
                struct stat st {};
                std::string at = parent == root ? path + "/" + d.name : path + "/open/deeper/" + d.name;
                lstat(at.c_str(), &st);
                if (n == nullptr || n->getNbChild() != 0 || n->weight != static_cast<double>(st.st_size)) {
                    std::fprintf(stderr, "%s is not a leaf of %lld bytes\n", at.c_str(), static_cast<long long>(st.st_size));
                    fault = 1;
                }
            }
        }
        if (child(root, "secret")->weight != 33 || child(child(child(root, "open"), "deeper"), "secret")->weight != 44)
            fault = 1;
        return fault != 0 ? fault : report(layOutAndCheckScene());
    });
    EXPECT_EQ(status, 0);
}

TEST_F(Robust, ARootThatCantBeListedHasNoChildren) {
    fixture::makeFile(dir / "f", 5);
    chmod(dir.path().c_str(), 0311);
    std::string path = dir.path();
    int status = fixture::runAsNobody([&] {
        Tree::SNode* root = scan(path);
        if (root->getNbChild() != 0 || profmax_val != 0) return 1;
        return report(layOutAndCheckScene());
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
