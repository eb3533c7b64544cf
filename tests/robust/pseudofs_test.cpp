// Kernel pseudo-filesystems mounted inside the scanned tree are leaves: the
// scan neither lists them nor weighs their files, and a real file system
// mounted beside them is scanned as usual. The mounts are made in a private
// mount namespace of a child process, which needs root; skipped otherwise.
#include "robust.h"

#include <map>
#include <sched.h>
#include <sys/mount.h>

namespace {

using namespace robust;

struct Mount {
    const char* type;
    const char* options;
};

// What the kernel here may let us mount; each one that won't mount is skipped.
const Mount kPseudo[] = {
    {"proc", nullptr},      {"sysfs", nullptr},    {"devtmpfs", nullptr},  {"devpts", "newinstance"},
    {"cgroup2", nullptr},   {"cgroup", "cpu"},     {"debugfs", nullptr},   {"tracefs", nullptr},
    {"securityfs", nullptr}, {"pstore", nullptr},  {"bpf", nullptr},       {"configfs", nullptr},
    {"binfmt_misc", nullptr}, {"mqueue", nullptr}, {"hugetlbfs", nullptr}, {"fusectl", nullptr},
    {"efivarfs", nullptr},
};

constexpr int kSkip = 77;

TEST_F(Robust, PseudoFilesystemsAreNotListed) {
    std::string path = dir.path();
    fixture::makeFile(dir / "real", 123);
    for (const Mount& m : kPseudo) fixture::makeDir(dir / m.type);
    fixture::makeDir(dir / "tmpfs");
    fixture::makeDir(dir / "proc-bind");

    std::fflush(stdout);
    int status = inChild([&] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            std::printf("no private mount namespace here: %s\n", std::strerror(errno));
            return kSkip;
        }
        // The mount points whose file systems must not be listed, by device.
        std::map<dev_t, std::string> pseudo;
        std::string mounted;
        for (const Mount& m : kPseudo) {
            std::string at = path + "/" + m.type;
            if (mount(m.type, at.c_str(), m.type, 0, m.options) != 0) {
                std::printf("%s: can't mount here (%s), not tested\n", m.type, std::strerror(errno));
                continue;
            }
            struct stat st {};
            stat(at.c_str(), &st);
            pseudo[st.st_dev] = m.type;
            mounted += std::string(" ") + m.type;
        }
        // A part of proc bound elsewhere is proc all the same.
        std::string procBind = path + "/proc-bind";
        if (mount((path + "/proc/self").c_str(), procBind.c_str(), nullptr, MS_BIND, nullptr) == 0)
            mounted += " proc-bind";
        // A tmpfs holds real files: it is scanned.
        std::string tmpfs = path + "/tmpfs";
        if (mount("tmpfs", tmpfs.c_str(), "tmpfs", 0, "size=1m") != 0) return 3;
        fixture::makeFile(tmpfs + "/kept", 4567);
        std::printf("mounted:%s tmpfs\n", mounted.c_str());
        std::fflush(stdout);
        if (pseudo.empty()) return kSkip;

        Expected want = walk(path, [&](const struct stat& st) { return pseudo.count(st.st_dev) == 0; });
        int fault = 0;
        Tree::SNode* root = nullptr;
        for (const ScanThreads& pool : kScanThreads) {
            root = scan(path, pool.threads);
            if (report(differs(root, want, std::string("root, ") + pool.what)) != 0) fault = 1;
        }
        for (unsigned i = 0; i < root->getNbChild(); ++i) {
            Tree::SNode* c = root->getChild(static_cast<int>(i));
            bool isPseudo = std::strcmp(c->getName(), "proc-bind") == 0 ||
                            std::any_of(pseudo.begin(), pseudo.end(), [&](auto& p) { return p.second == c->getName(); });
            if (isPseudo && c->getNbChild() != 0) {
                std::fprintf(stderr, "%s was listed: %u entries\n", c->getName(), c->getNbChild());
                fault = 1;
            }
        }
        Tree::SNode* t = child(root, "tmpfs");
        if (t == nullptr || child(t, "kept") == nullptr || child(t, "kept")->weight != 4567) {
            std::fprintf(stderr, "the tmpfs was not scanned\n");
            fault = 1;
        }
        return fault;
    });
    if (status == kSkip) GTEST_SKIP() << "mounts need root in a private mount namespace";
    EXPECT_EQ(status, 0);
}

}  // namespace
