// Deep chains (deeper than the descriptor limit, longer than PATH_MAX) and a
// very wide directory are scanned whole, every entry with its size.
#include "robust.h"

#include <chrono>
#include <climits>
#include <sys/resource.h>

namespace {

using namespace robust;

bool full() {
    const char* v = std::getenv("ARBO_FULL");
    return v != nullptr && *v != 0 && std::string(v) != "0";
}

// A chain of `levels` directories named `name` under `top`, with a file of
// level + 1 bytes beside every subdirectory and at the bottom.
void makeChain(const std::string& top, int levels, const std::string& name) {
    int fd = open(top.c_str(), O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < levels; ++i) {
        int f = openat(fd, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(f, 0);
        ASSERT_EQ(ftruncate(f, i + 1), 0);
        close(f);
        ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
        int next = openat(fd, name.c_str(), O_DIRECTORY | O_CLOEXEC);
        close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    int f = openat(fd, "bottom", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(ftruncate(f, 999), 0);
    close(f);
    close(fd);
}

TEST_F(Robust, DeepChainsUnderALowDescriptorLimit) {
    struct Case {
        int levels;
        std::size_t nameLength;
    };
    // 200 levels, against a limit of 64 descriptors: with one-byte names, and
    // with names that take the path past PATH_MAX (about 8,200 bytes); and
    // 255-byte names, the longest there are, past PATH_MAX twice over.
    std::vector<Case> cases = {{200, 1}, {200, 40}, {17, 255}, {40, 255}};
    // In full, a chain of 20,000 levels too (half a minute here).
    if (full()) cases.push_back({20000, 1});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.levels) + " levels of " + std::to_string(c.nameLength) + "-byte names");
        fixture::TempDir top;
        makeChain(top.path(), c.levels, std::string(c.nameLength, 'd'));
        const double total = c.levels * (c.levels + 1.0) / 2 + 999;
        // The walk holds a descriptor per level: only for the shorter chains.
        bool walked = c.levels <= 1000;
        Expected want = walked ? walk(top.path()) : Expected{};
        if (walked) {
            ASSERT_EQ(want.weight, total);
        }
        int status = inChild([&] {
            rlimit lim{64, 64};
            if (setrlimit(RLIMIT_NOFILE, &lim) != 0) return 2;
            Tree::SNode* root = scan(top.path());
            if (profmax_val != static_cast<float>(c.levels + 1) || root->weight != total) {
                std::fprintf(stderr, "depth %g, weight %.17g\n", profmax_val, root->weight);
                return 1;
            }
            return walked ? report(differs(root, want, "top")) : 0;
        });
        EXPECT_EQ(status, 0);
    }
}

TEST_F(Robust, DeepCombsUnderALowDescriptorLimit) {
    // 300 levels, each with a side directory holding a file beside the next
    // level: the scan goes back up through levels whose descriptors it gave
    // back, and opens the side directories from them.
    int fd = open(dir.path().c_str(), O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(mkdirat(fd, "side", 0755), 0);
        int side = openat(fd, "side", O_DIRECTORY | O_CLOEXEC);
        int f = openat(side, "s", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_EQ(ftruncate(f, (i + 1) * 10), 0);
        close(f);
        close(side);
        ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
        int next = openat(fd, "d", O_DIRECTORY | O_CLOEXEC);
        close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    close(fd);
    Expected want = walk(dir.path());
    for (rlim_t descriptors : {rlim_t{64}, rlim_t{20}}) {
        for (unsigned threads : {1u, 0u}) {
            SCOPED_TRACE(std::to_string(descriptors) + " descriptors, threads " + std::to_string(threads));
            int status = inChild([&] {
                rlimit lim{descriptors, descriptors};
                if (setrlimit(RLIMIT_NOFILE, &lim) != 0) return 2;
                return report(differs(scan(dir.path(), threads), want, "top"));
            });
            EXPECT_EQ(status, 0);
        }
    }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

TEST_F(Robust, OneDirectoryOfManyEntries) {
    // 200,000 entries take about 15 s, most of it making and removing the
    // files. Under AddressSanitizer, whose realloc always copies, the layout's
    // one-record growth makes that hours: 5,000 there unless ARBO_FULL=1.
    const int count = kSanitized && !full() ? 5000 : 200000;
    int fd = open(dir.path().c_str(), O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < count; ++i) {
        std::string name = "entry-" + std::to_string(i);
        if (i % 1000 == 0) {
            ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
            continue;
        }
        int f = openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(f, 0);
        if (i % 7 != 0) {
            ASSERT_EQ(ftruncate(f, i), 0);
        }
        close(f);
    }
    close(fd);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(scanAndCompare(dir.path()), "");
    auto scanned = std::chrono::steady_clock::now();
    EXPECT_EQ(tree->getRoot()->getNbChild(), static_cast<unsigned>(count));
    EXPECT_EQ(layOutAndCheckScene(), "");
    auto laid = std::chrono::steady_clock::now();
    using ms = std::chrono::milliseconds;
    std::printf("%d entries: scan and compare %lld ms, layout %lld ms\n", count,
                static_cast<long long>(std::chrono::duration_cast<ms>(scanned - start).count()),
                static_cast<long long>(std::chrono::duration_cast<ms>(laid - scanned).count()));
}

}  // namespace
