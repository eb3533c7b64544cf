// Runs a fuzz target once on every file given, and on every file of every
// folder given: the seed inputs, replayed as a plain test in any build.
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

int replay(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        std::fprintf(stderr, "%s: not found\n", path.c_str());
        return -1;
    }
    if (S_ISDIR(st.st_mode)) {
        int count = 0;
        DIR* d = opendir(path.c_str());
        while (dirent* e = d ? readdir(d) : nullptr) {
            std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            int r = replay(path + "/" + n);
            if (r < 0) return r;
            count += r;
        }
        if (d) closedir(d);
        return count;
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        int r = replay(argv[i]);
        if (r < 0) return 1;
        count += r;
    }
    std::printf("%d inputs replayed\n", count);
    return count > 0 ? 0 : 1;
}
