// From "chemin.txt" to the scene: whatever the file holds, start-up scans the
// directory its first line names, exactly as written, and lays it out.
#include "robust.h"

#include <thread>

namespace {

using namespace robust;

TEST_F(Robust, StartUpScansTheDirectoryTheFirstLineNames) {
    struct Case {
        const char* what;
        std::string content;
        std::string root;  // the root's name
        double weight;     // -1: a root without children
    };
    const Case cases[] = {
        {"trailing blanks are part of the name", "data  \n", "data  ", 2},
        {"CRLF", "data\r\nignored\r\n", "data", 1},
        {"no line feed", "data", "data", 1},
        {"a NUL byte ends the path", std::string("data\0  \n", 8), "data", 1},
        {"a relative path through ..", "./data  /../data/\n", "./data  /../data/", 1},
        {"a 1 MiB first line", std::string(1 << 20, 'd') + "\n", std::string(1 << 20, 'd'), -1},
        {"a 1 MiB path of many components", [] { std::string s; while (s.size() < (1 << 20)) s += "data/../"; return s + "data\n"; }(), "", 1},
    };
    fixture::makeDir(dir / "data");
    fixture::makeFile(dir / "data/one", 1);
    fixture::makeDir(dir / "data  ");
    fixture::makeFile(dir / "data  /two", 2);
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixture::makeFile("chemin.txt", c.content.size(), c.content);
        std::ifstream config;
        std::string path = readRootPath(config);
        delete tree;
        loadTree(path, 0);
        Tree::SNode* root = tree->getRoot();
        if (!c.root.empty()) {
            EXPECT_EQ(root->getName(), c.root);
        }
        if (c.weight < 0) {
            EXPECT_EQ(root->getNbChild(), 0u);
        } else {
            EXPECT_EQ(root->weight, c.weight);
        }
        EXPECT_EQ(layOutAndCheckScene(), "");
    }
    unlink("chemin.txt");
    ASSERT_EQ(chdir(old), 0);
}

TEST_F(Robust, ALinkedOrBlockingConfigurationDoesNotHangStartUp) {
    // chemin.txt as a link to a FIFO nobody writes to, and as a FIFO whose
    // writer never closes it: start-up goes on with an empty path, the working
    // directory, within the test's time limit.
    fixture::makeFile(dir / "here", 7);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    std::string path = dir.path();
    for (bool viaLink : {true, false}) {
        SCOPED_TRACE(viaLink ? "a link to a FIFO" : "a FIFO with a writer");
        int status = inChild([&] {
            if (chdir(path.c_str()) != 0) return 2;
            unlink("chemin.txt");
            int writer = -1;
            if (viaLink) {
                fixture::makeLink("fifo", "chemin.txt");
            } else {
                mkfifo("chemin.txt", 0644);
                writer = open("chemin.txt", O_RDWR | O_CLOEXEC);  // holds it open, writes nothing
            }
            alarm(20);
            std::ifstream config;
            std::string root = readRootPath(config);
            loadTree(root, 0);
            if (writer >= 0) close(writer);
            return root.empty() && child(tree->getRoot(), "here") != nullptr ? 0 : 1;
        });
        EXPECT_EQ(status, 0);
    }
}

}  // namespace
