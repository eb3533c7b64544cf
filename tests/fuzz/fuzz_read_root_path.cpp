// Fuzz target: readRootPath on a "chemin.txt" holding the input, in a
// working directory of its own, against the rule: everything before the first
// line feed, less one carriage return just before it; the whole content when
// there is no line feed.
#include "app/startup.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

std::string reference(const std::string& content) {
    std::size_t feed = content.find('\n');
    if (feed == std::string::npos) return content;
    std::string line = content.substr(0, feed);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// A fresh working directory for the whole run, removed at exit.
struct WorkingDirectory {
    WorkingDirectory() {
        const char* base = std::getenv("TMPDIR");
        path = std::string(base && *base ? base : "/tmp") + "/arbo-fuzz-XXXXXX";
        if (mkdtemp(path.data()) == nullptr || chdir(path.c_str()) != 0) {
            std::perror("working directory");
            std::abort();
        }
    }
    ~WorkingDirectory() {
        unlink((path + "/chemin.txt").c_str());
        rmdir(path.c_str());
    }
    std::string path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static WorkingDirectory here;
    std::string content(reinterpret_cast<const char*>(data), size);
    int fd = open("chemin.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) std::abort();
    close(fd);
    std::ifstream stream;
    std::string got = readRootPath(stream);
    if (got != reference(content) || !stream.is_open()) {
        std::fprintf(stderr, "readRootPath gave %zu bytes, expected %zu; stream open: %d\n", got.size(),
                     reference(content).size(), stream.is_open());
        std::abort();
    }
    return 0;
}
