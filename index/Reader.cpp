#include "index/Reader.h"

#include "exchange/Import.h"
#include "index/Schema.h"

#include <sqlite3.h>

#include <limits>
#include <set>
#include <utility>
#include <vector>

namespace arbo_index {

namespace {

// `path` cut in names: empty ones and "." dropped, ".." taking one off.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(at, slash - at);
        if (part == "..") {
            if (!out.empty()) out.pop_back();
        } else if (!part.empty() && part != ".") {
            out.push_back(std::move(part));
        }
        at = slash + 1;
    }
    return out;
}

bool isAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

// The names below `base` that `path` goes through, when `path` lies under it.
bool below(const std::vector<std::string>& path, const std::vector<std::string>& base,
           std::vector<std::string>* rest) {
    if (path.size() < base.size()) return false;
    for (std::size_t i = 0; i < base.size(); ++i)
        if (path[i] != base[i]) return false;
    rest->assign(path.begin() + static_cast<std::ptrdiff_t>(base.size()), path.end());
    return true;
}

const char* clickType(std::string_view type) {
    if (type == kTypeDir) return "dir";
    if (type == kTypeLink) return "link";
    if (type == kTypeOther) return "other";
    return nullptr;  // a regular file, or one that could not be read: "file"
}

}  // namespace

bool IndexReader::open(const std::string& path, std::string* error) {
    return db_.open(path, false, error) && checkSchema(db_, error) && readFacts(error);
}

bool IndexReader::openBytes(std::string_view bytes, std::string* error) {
    return db_.openBytes(bytes, error) && checkSchema(db_, error) && readFacts(error);
}

bool IndexReader::readFacts(std::string* error) {
    Statement s;
    if (!s.prepare(db_, "SELECT root_path, root_absolute, disk_usage FROM arbo_scan", error)) return false;
    int rc = s.step();
    if (rc < 0) {
        *error = db_.lastError();
        return false;
    }
    if (rc == 0 || s.type(0) != SQLITE_BLOB) {
        *error = "not an arbo index (no scan recorded)";
        return false;
    }
    rootPath_ = std::string(s.blob(0));
    rootAbsolute_ = s.type(1) == SQLITE_BLOB ? std::string(s.blob(1)) : std::string();
    diskUsage_ = s.integer(2) != 0;
    return true;
}

bool IndexReader::find(const std::string& path, const std::string& cwd, IndexEntry* entry, bool* found,
                       std::string* error) {
    *found = false;
    std::vector<std::string> rest;
    if (!path.empty() && path != rootPath_) {
        std::vector<std::string> wanted = components(path);
        bool matched = false;
        // The root as recorded, read as the path given is (both relative, or
        // both absolute)...
        if (isAbsolute(path) == isAbsolute(rootPath_)) matched = below(wanted, components(rootPath_), &rest);
        // ...or both made absolute.
        if (!matched) {
            std::vector<std::string> absolute = components(isAbsolute(path) ? path : cwd + "/" + path);
            if (!rootAbsolute_.empty()) matched = below(absolute, components(rootAbsolute_), &rest);
            if (!matched && isAbsolute(rootPath_)) matched = below(absolute, components(rootPath_), &rest);
        }
        if (!matched) return false;
    }
    Statement root;
    if (!root.prepare(db_, "SELECT id, type, total_entries FROM arbo_entry WHERE id = ?", error)) {
        *found = true;
        return false;
    }
    root.bindInt(1, kRootId);
    Statement child;
    if (!child.prepare(db_, "SELECT id, type, total_entries FROM arbo_entry WHERE parent = ? AND name = ?", error)) {
        *found = true;
        return false;
    }
    Statement* at = &root;
    for (std::size_t i = 0;; ++i) {
        int rc = at->step();
        if (rc < 0) {
            *error = db_.lastError();
            *found = true;
            return false;
        }
        if (rc == 0) return false;
        entry->id = at->integer(0);
        entry->type = std::string(at->blob(1));
        entry->totalEntries = at->integer(2);
        // Its subtree, ids id + 1 to id + totalEntries, must be a range of ids.
        if (entry->id < kRootId || entry->totalEntries < 0 ||
            entry->totalEntries > std::numeric_limits<std::int64_t>::max() - entry->id - 1) {
            *error = "the entry table is damaged (an impossible count of entries)";
            *found = true;
            return false;
        }
        if (i == rest.size()) break;
        child.reset();
        child.bindInt(1, entry->id);
        child.bindBlob(2, rest[i]);
        at = &child;
    }
    *found = true;
    return true;
}

bool IndexReader::readSubtree(const IndexEntry& entry, const std::string& rootName, bool diskUsage, Tree& tree,
                              std::size_t* entries, std::size_t* depth, LeafTypes* leafTypes, std::string* error) {
    struct Level {
        std::int64_t id;
        Tree::SNode* node;
        std::string path;  // with its "/" when names follow
    };
    *entries = 0;
    *depth = 0;
    Tree::SNode* root = tree.addRoot(rootName.c_str());
    root->weight = 0;
    Statement rows;
    if (!rows.prepare(db_,
                      "SELECT id, parent, name, type, asize, dsize, dev, ino, hard_link FROM arbo_entry"
                      " WHERE id > ? AND id <= ? ORDER BY id",
                      error))
        return false;
    rows.bindInt(1, entry.id);
    rows.bindInt(2, entry.id + entry.totalEntries);
    std::vector<Level> levels;
    std::string rootPrefix = rootName;
    if (!rootPrefix.empty() && rootPrefix.back() != '/') rootPrefix += '/';
    levels.push_back(Level{entry.id, root, rootPrefix});
    std::set<std::pair<std::int64_t, std::int64_t>> links;
    std::int64_t expected = entry.id + 1;
    for (;;) {
        int rc = rows.step();
        if (rc < 0) {
            *error = db_.lastError();
            return false;
        }
        if (rc == 0) break;
        std::int64_t id = rows.integer(0);
        std::int64_t parent = rows.integer(1);
        if (id != expected || rows.type(1) != SQLITE_INTEGER) {
            *error = "the entry table is damaged (entries missing or out of order)";
            return false;
        }
        ++expected;
        while (levels.size() > 1 && levels.back().id != parent) levels.pop_back();
        if (levels.back().id != parent) {
            *error = "the entry table is damaged (an entry outside its directory)";
            return false;
        }
        if (levels.size() > exchange::kMaxDirectoryDepth) {
            *error = "the entry table is damaged (directories nested too deep)";
            return false;
        }
        std::string_view name = rows.blob(2);
        if (name.size() > exchange::kMaxNameBytes || name.find('\0') != std::string_view::npos) {
            *error = "the entry table is damaged (a name of NUL bytes or too long)";
            return false;
        }
        std::string_view type = rows.blob(3);
        std::string nameText(name);
        Tree::SNode* node = levels.back().node->addChild(nameText.c_str());
        ++*entries;
        const int sizeColumn = diskUsage ? 5 : 4;
        std::int64_t size = rows.isNull(sizeColumn) ? 0 : rows.integer(sizeColumn);
        if (diskUsage && rows.integer(8) != 0 && type != kTypeDir && !links.emplace(rows.integer(6), rows.integer(7)).second)
            size = 0;
        if (size < 0) size = 0;
        node->weight = static_cast<double>(size);
        if (levels.size() > *depth) *depth = levels.size();
        if (type == kTypeDir) {
            // Asked for when it has no entries (a click on one with entries
            // says "dir" without asking).
            if (leafTypes != nullptr) leafTypes->emplace(levels.back().path + nameText, "dir");
            std::string path = levels.back().path + nameText + "/";
            levels.push_back(Level{id, node, std::move(path)});
        } else if (leafTypes != nullptr) {
            if (const char* word = clickType(type)) leafTypes->emplace(levels.back().path + nameText, word);
        }
    }
    if (expected != entry.id + entry.totalEntries + 1) {
        *error = "the entry table is damaged (entries missing)";
        return false;
    }
    return true;
}

}  // namespace arbo_index
