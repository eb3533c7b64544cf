// The tables of an index, as the README documents them. Plain SQL that
// SQLite and PostgreSQL both run: INTEGER and BIGINT numbers, BYTEA for raw
// bytes (SQLite keeps a bound blob in a BYTEA column as it is).
#pragma once

#include "index/Database.h"

#include <cstdint>
#include <string>

namespace arbo_index {

// The version of the tables this program writes and reads; a database that
// records a later one is refused.
constexpr std::int64_t kSchemaVersion = 1;

// The words of arbo_entry.type.
inline constexpr const char kTypeFile[] = "file";
inline constexpr const char kTypeDir[] = "dir";
inline constexpr const char kTypeLink[] = "link";
inline constexpr const char kTypeOther[] = "other";
// An entry whose attributes could not be read.
inline constexpr const char kTypeUnknown[] = "unknown";

// The id of the indexed root in arbo_entry; the rest follow it in the
// tree's depth-first order, so that a directory's subtree is the ids from
// its own + 1 to its own + total_entries.
constexpr std::int64_t kRootId = 1;

// Creates every table and index of an empty database `db`. False with one
// line in *error.
bool createSchema(Database& db, std::string* error);

// Whether `db` holds an index this program reads: the tables there, one
// schema version no later than kSchemaVersion. False with one line in
// *error ("not an arbo index", "made by a newer arbo...", or the library's
// own message for a damaged file).
bool checkSchema(Database& db, std::string* error);

}  // namespace arbo_index
