#include "index/Schema.h"

#include <string_view>

namespace arbo_index {

namespace {

// The tables; the README shows the same text.
constexpr const char kSchemaSql[] =
    "CREATE TABLE arbo_schema (version INTEGER NOT NULL);"
    "CREATE TABLE arbo_scan ("
    " root_path BYTEA NOT NULL,"
    " root_absolute BYTEA,"
    " source VARCHAR(8) NOT NULL,"
    " source_file BYTEA,"
    " disk_usage INTEGER NOT NULL,"
    " one_file_system INTEGER NOT NULL,"
    " started BIGINT NOT NULL,"
    " finished BIGINT NOT NULL,"
    " entries BIGINT NOT NULL,"
    " program VARCHAR(64) NOT NULL);"
    "CREATE TABLE arbo_exclude (position INTEGER NOT NULL, pattern BYTEA NOT NULL);"
    "CREATE TABLE arbo_entry ("
    " id INTEGER PRIMARY KEY,"
    " parent INTEGER,"
    " level INTEGER NOT NULL,"
    " name BYTEA NOT NULL,"
    " type VARCHAR(8) NOT NULL,"
    " state VARCHAR(16),"
    " asize BIGINT,"
    " dsize BIGINT,"
    " dev BIGINT,"
    " ino BIGINT,"
    " nlink BIGINT,"
    " hard_link INTEGER NOT NULL,"
    " total_bytes BIGINT NOT NULL,"
    " total_entries BIGINT NOT NULL);";

bool hasTable(Database& db, const char* name, bool* found, std::string* error) {
    Statement s;
    if (!s.prepare(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?", error)) return false;
    s.bindText(1, name);
    if (s.step() != 1) {
        *error = db.lastError();
        return false;
    }
    *found = s.integer(0) == 1;
    return true;
}

}  // namespace

bool createSchema(Database& db, std::string* error) { return db.exec(kSchemaSql, error); }

bool checkSchema(Database& db, std::string* error) {
    bool found = false;
    if (!hasTable(db, "arbo_schema", &found, error)) return false;
    if (!found) {
        *error = "not an arbo index";
        return false;
    }
    Statement s;
    if (!s.prepare(db, "SELECT version FROM arbo_schema", error)) return false;
    int rc = s.step();
    if (rc < 0) {
        *error = db.lastError();
        return false;
    }
    if (rc == 0 || s.type(0) != 1 /* SQLITE_INTEGER */) {
        *error = "not an arbo index (no schema version)";
        return false;
    }
    std::int64_t version = s.integer(0);
    if (s.step() != 0) {
        *error = "not an arbo index (more than one schema version)";
        return false;
    }
    if (version > kSchemaVersion) {
        *error = "made by a newer arbo (schema version " + std::to_string(version) + "; this one reads " +
                 std::to_string(kSchemaVersion) + ")";
        return false;
    }
    if (version < 1) {
        *error = "not an arbo index (schema version " + std::to_string(version) + ")";
        return false;
    }
    for (const char* table : {"arbo_scan", "arbo_exclude", "arbo_entry"}) {
        if (!hasTable(db, table, &found, error)) return false;
        if (!found) {
            *error = std::string("not an arbo index (no table ") + table + ")";
            return false;
        }
    }
    return true;
}

}  // namespace arbo_index
