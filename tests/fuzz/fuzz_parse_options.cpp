// Fuzz target: parseOptions on an argument list made of the input, split at
// its NUL bytes (argv[0] apart), against the rules that hold whatever the
// arguments: an error is one line "arbo: ... (see arbo --help)" without a
// control character, whatever bytes the arguments hold; a DIR is one
// of the arguments; the caller's argv is left as it was; a second parse of the
// same list gives the same result (no state carried over).
#include "app/options.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const char* why) {
    std::fprintf(stderr, "parseOptions: %s\n", why);
    std::abort();
}

bool same(const Options& a, const Options& b) {
    return a.action == b.action && a.hasDir == b.hasDir && a.dir == b.dir && a.threads == b.threads &&
           a.error == b.error && a.info == b.info;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words{"arbo"};
    std::string word;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    if (size > 0) words.push_back(word);
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    const std::vector<const char*> before = argv;
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());

    Options first = parseOptions(argc, argv.data());
    for (int i = 0; i < argc; ++i)
        if (argv[i] != before[i]) fail("argv was reordered");

    switch (first.action) {
    case Options::Action::Error: {
        const std::string& e = first.error;
        const std::string hint = " (see arbo --help)";
        if (e.rfind("arbo: ", 0) != 0) fail("error does not start with \"arbo: \"");
        if (e.size() < hint.size() + 6 || e.compare(e.size() - hint.size(), hint.size(), hint) != 0)
            fail("error does not end with the hint");
        for (char c : e)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) fail("a control character in the error line");
        break;
    }
    case Options::Action::Run:
        if (first.hasDir) {
            bool found = false;
            for (int i = 1; i < argc && !found; ++i) found = first.dir == argv[i];
            if (!found) fail("DIR is none of the arguments");
        } else if (!first.dir.empty()) {
            fail("a DIR without hasDir");
        }
        if (first.threads > 1024) fail("more threads than allowed");
        break;
    case Options::Action::Help:
    case Options::Action::Version: break;
    }
    if (!same(first, parseOptions(argc, argv.data()))) fail("a second parse differs");
    return 0;
}
