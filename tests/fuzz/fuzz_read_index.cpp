// Fuzz target: the index reader on any bytes, as a database file given to
// --db, against the rules that hold whatever the input: no crash, no hang;
// a database that can't be read gives one line; one that can gives a root,
// whose subtree the sums and the depth walk without fault, and its export
// is written without fault.
#include "app/startup.h"
#include "index/Reader.h"
#include "platform/wholefiles.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fail(const char* why) {
    std::fprintf(stderr, "readIndex: %s\n", why);
    std::abort();
}

void oneLine(const std::string& error) {
    if (error.empty()) fail("a failure without a reason");
    if (error.find('\n') != std::string::npos) fail("a line end in the error");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    arbo_index::IndexReader reader;
    std::string error;
    if (!reader.openBytes(bytes, &error)) {
        oneLine(error);
        return 0;
    }
    arbo_index::IndexEntry entry;
    bool found = false;
    if (!reader.find("", "/", &entry, &found, &error)) {
        if (found) oneLine(error);
        return 0;
    }
    for (bool diskUsage : {false, true}) {
        Tree t;
        std::size_t entries = 0;
        std::size_t depth = 0;
        arbo_index::LeafTypes types;
        if (reader.readSubtree(entry, "root", diskUsage, t, &entries, &depth, &types, &error)) {
            if (t.getRoot() == nullptr) fail("no root");
            if (treepoids(t.getRoot()) < 0) fail("a negative weight");
            profmax(t.getRoot(), 0);
        } else {
            oneLine(error);
        }
    }
    ReplacementFile out;
    if (out.open("/dev/null") == 0 && !reader.writeExport(entry, "root", out, &error)) oneLine(error);
    return 0;
}
