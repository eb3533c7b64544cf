// Fuzz target: readExport on any bytes, as a file given to -f, against the
// rules that hold whatever the input: no crash, no hang; a malformed file
// gives one line "line N: WHAT" without a line end; a well-formed one gives a
// root, whose subtree the sums and the depth walk without fault.
#include "app/startup.h"
#include "exchange/Import.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fail(const char* why) {
    std::fprintf(stderr, "readExport: %s\n", why);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (bool diskUsage : {false, true}) {
        Tree t;
        std::string error;
        if (exchange::readExport(text, diskUsage, t, &error)) {
            if (!error.empty()) fail("an error with a success");
            if (t.getRoot() == nullptr) fail("no root");
            if (treepoids(t.getRoot()) < 0) fail("a negative weight");
            profmax(t.getRoot(), 0);
        } else {
            if (error.rfind("line ", 0) != 0) fail("the error does not start with \"line \"");
            if (error.find('\n') != std::string::npos) fail("a line end in the error");
        }
    }
    return 0;
}
