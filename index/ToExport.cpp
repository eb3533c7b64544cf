// An index's subtree written back in ncdu's JSON export format, one entry a
// line as arbo -o writes it, from the rows in their order: no tree is built.
#include "exchange/JsonText.h"
#include "index/Reader.h"
#include "index/Schema.h"
#include "platform/wholefiles.h"

#include <sqlite3.h>

#include <cstring>
#include <ctime>
#include <vector>

#ifndef ARBO_VERSION
#error "ARBO_VERSION must be defined by the build (the project's version)"
#endif

namespace arbo_index {

namespace {

std::uint64_t asUnsigned(std::int64_t value) {
    std::uint64_t out;
    std::memcpy(&out, &value, sizeof out);
    return out;
}

// Flushes `text` to `out` once it holds this much.
constexpr std::size_t kChunk = 1 << 20;

}  // namespace

bool IndexReader::writeExport(const IndexEntry& entry, const std::string& rootName, ReplacementFile& out,
                              std::string* error) {
    Statement rows;
    if (!rows.prepare(db_,
                      "SELECT id, parent, name, type, state, asize, dsize, dev, ino, nlink, hard_link"
                      " FROM arbo_entry WHERE id >= ? AND id <= ? ORDER BY id",
                      error))
        return false;
    rows.bindInt(1, entry.id);
    rows.bindInt(2, entry.id + entry.totalEntries);
    std::string text = "[1,2,{\"progname\":\"arbo\",\"progver\":\"" ARBO_VERSION "\",\"timestamp\":";
    exchange::appendNumber(text, static_cast<std::uint64_t>(std::time(nullptr)));
    text += "},\n";
    struct Open {
        std::int64_t id;
        std::int64_t dev;
    };
    std::vector<Open> open;
    std::int64_t expected = entry.id;
    int rc;
    while ((rc = rows.step()) == 1) {
        std::int64_t id = rows.integer(0);
        if (id != expected) {
            *error = "the entry table is damaged (entries missing or out of order)";
            return false;
        }
        ++expected;
        if (id != entry.id) {
            std::int64_t parent = rows.integer(1);
            while (!open.empty() && open.back().id != parent) {
                text += ']';
                open.pop_back();
            }
            if (open.empty()) {
                *error = "the entry table is damaged (an entry outside its directory)";
                return false;
            }
            text += ",\n";
        }
        std::string_view type = rows.blob(3);
        std::string_view state = rows.isNull(4) ? std::string_view() : rows.blob(4);
        const bool directory = type == kTypeDir && state != "kernfs" && state != "othfs" && state != "frmlnk" &&
                               state != "excluded";
        if (directory) text += '[';
        text += "{\"name\":";
        std::string_view name = id == entry.id ? std::string_view(rootName) : rows.blob(2);
        exchange::appendJsonString(text, name.data(), name.size());
        if (!rows.isNull(5)) {
            text += ",\"asize\":";
            exchange::appendNumber(text, asUnsigned(rows.integer(5)));
        }
        if (!rows.isNull(6)) {
            text += ",\"dsize\":";
            exchange::appendNumber(text, asUnsigned(rows.integer(6)));
        }
        std::int64_t dev = rows.integer(7);
        if (open.empty() || (type == kTypeDir && dev != open.back().dev)) {
            text += ",\"dev\":";
            exchange::appendNumber(text, asUnsigned(dev));
        }
        if (rows.integer(10) != 0 && !rows.isNull(8)) {
            text += ",\"ino\":";
            exchange::appendNumber(text, asUnsigned(rows.integer(8)));
            text += ",\"hlnkc\":true";
            if (!rows.isNull(9)) {
                text += ",\"nlink\":";
                exchange::appendNumber(text, asUnsigned(rows.integer(9)));
            }
        }
        if (type == kTypeLink || type == kTypeOther) text += ",\"notreg\":true";
        if (state == "read_error") text += ",\"read_error\":true";
        if (!directory && type == kTypeDir && !state.empty()) {
            text += ",\"excluded\":\"";
            text += state;
            text += '"';
        }
        text += '}';
        if (directory) open.push_back(Open{id, dev});
        if (text.size() >= kChunk) {
            if (int e = out.write(text.data(), text.size()); e != 0) {
                *error = std::strerror(e);
                return false;
            }
            text.clear();
        }
    }
    if (rc < 0) {
        *error = db_.lastError();
        return false;
    }
    if (expected != entry.id + entry.totalEntries + 1) {
        *error = "the entry table is damaged (entries missing)";
        return false;
    }
    for (std::size_t i = 0; i < open.size(); ++i) text += ']';
    text += "]\n";
    if (int e = out.write(text.data(), text.size()); e != 0) {
        *error = std::strerror(e);
        return false;
    }
    return true;
}

}  // namespace arbo_index
