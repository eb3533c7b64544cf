// Small helpers for tests that build directory trees on disk.
#pragma once

#include <cerrno>
#include <dirent.h>
#include <grp.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fixture {

// Removes the directory `path` and everything in it, search and read
// permission given back first. Works by descriptor, holding one at a time, so
// trees deeper than the descriptor limit and paths longer than PATH_MAX go too.
// What can't be removed (a busy mount point) is left.
inline void removeTree(const std::string& path) {
    struct stat top {};
    if (lstat(path.c_str(), &top) == 0 && S_ISDIR(top.st_mode)) chmod(path.c_str(), (top.st_mode & 07777) | S_IRWXU);
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    std::vector<std::string> below;  // the names from `path` down to `fd`
    std::set<std::pair<dev_t, ino_t>> stuck;
    while (fd >= 0) {
        int scan = dup(fd);
        DIR* d = scan >= 0 ? fdopendir(scan) : nullptr;
        std::string sub;
        while (dirent* e = d ? readdir(d) : nullptr) {
            std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            struct stat st {};
            if (fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (stuck.count({st.st_dev, st.st_ino}) != 0) continue;
            if (!S_ISDIR(st.st_mode)) {
                if (unlinkat(fd, n.c_str(), 0) != 0) stuck.insert({st.st_dev, st.st_ino});
            } else if (sub.empty()) {
                fchmodat(fd, n.c_str(), (st.st_mode & 07777) | S_IRWXU, 0);
                sub = n;
            }
        }
        if (d) closedir(d);
        else if (scan >= 0) close(scan);
        if (!sub.empty()) {
            int next = openat(fd, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0) {
                struct stat st {};
                if (fstatat(fd, sub.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) stuck.insert({st.st_dev, st.st_ino});
                continue;
            }
            close(fd);
            fd = next;
            below.push_back(sub);
            continue;
        }
        if (below.empty()) break;
        int up = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat here {};
        fstat(fd, &here);
        close(fd);
        fd = up;
        if (fd >= 0 && unlinkat(fd, below.back().c_str(), AT_REMOVEDIR) != 0) stuck.insert({here.st_dev, here.st_ino});
        below.pop_back();
    }
    if (fd >= 0) close(fd);
    rmdir(path.c_str());
}

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when the object goes away.
class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/arbo-test-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() { removeTree(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

inline void makeDir(const std::string& path) {
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) throw std::runtime_error("mkdir " + path);
}

// A file of `size` bytes; sparse beyond what `content` fills.
inline void makeFile(const std::string& path, std::uint64_t size, const std::string& content = "") {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("open " + path);
    if (!content.empty() && write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
        throw std::runtime_error("write " + path);
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) throw std::runtime_error("ftruncate " + path);
    close(fd);
}

inline void makeLink(const std::string& target, const std::string& path) {
    if (symlink(target.c_str(), path.c_str()) != 0) throw std::runtime_error("symlink " + path);
}

// Runs `body` in a child process and returns what it returned (its exit
// status), or -1 when it could not run or died. What it prints to standard
// error shows in the test log.
template <typename Body>
int inChild(Body body) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) _exit(body());
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `body` as inChild does, as the unprivileged user nobody (65534), so
// that permissions bind even when the tests run as root.
template <typename Body>
int runAsNobody(Body body) {
    return inChild([&body] {
        if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) return 100;
        return body();
    });
}

// Reports a difference from a child process: prints it to standard error and
// gives the exit code, 0 when there is none.
inline int report(const std::string& difference) {
    if (difference.empty()) return 0;
    std::fprintf(stderr, "%s\n", difference.c_str());
    return 1;
}

}  // namespace fixture
