#include "index/Database.h"

#include <sqlite3.h>

#include <cstring>

namespace arbo_index {

namespace {

std::string oneLine(const char* text) {
    std::string out = text != nullptr ? text : "unknown error";
    for (char& c : out)
        if (c == '\n' || c == '\r') c = ' ';
    return out;
}

// The library counts every allocation under a lock unless told not to,
// before it starts; the program never asks for the counts.
void noMemoryCounts() {
    static const int once = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    (void)once;
}

}  // namespace

Database::~Database() {
    if (db_ != nullptr) sqlite3_close_v2(db_);
}

// The settings every connection of ours gets: a database file read can be
// hostile and hold views and triggers, which must never run on their own,
// and no schema of its own is trusted; one written is made here (defensive
// mode would refuse it the journal turned off).
bool Database::configure(bool reading, std::string* error) {
    if (reading) sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    sqlite3_extended_result_codes(db_, 1);
    return exec("PRAGMA cell_size_check = ON", error);
}


bool Database::open(const std::string& path, bool write, std::string* error) {
    noMemoryCounts();
    int flags = write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
    flags |= SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        *error = lastError();
        return false;
    }
    return configure(!write, error);
}

bool Database::openBytes(std::string_view bytes, std::string* error) {
    noMemoryCounts();
    if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        *error = lastError();
        return false;
    }
    auto size = static_cast<sqlite3_int64>(bytes.size());
    auto* copy = static_cast<unsigned char*>(sqlite3_malloc64(bytes.empty() ? 1 : bytes.size()));
    if (copy == nullptr) {
        *error = "out of memory";
        return false;
    }
    if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
    // The library owns the copy from here on, and frees it with the connection.
    if (sqlite3_deserialize(db_, "main", copy, size, size,
                            SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY) != SQLITE_OK) {
        *error = lastError();
        return false;
    }
    return configure(true, error);
}

bool Database::exec(const char* sql, std::string* error) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    *error = oneLine(message != nullptr ? message : sqlite3_errmsg(db_));
    sqlite3_free(message);
    return false;
}

bool Database::close(std::string* error) {
    if (db_ == nullptr) return true;
    if (sqlite3_close(db_) != SQLITE_OK) {
        *error = lastError();
        return false;
    }
    db_ = nullptr;
    return true;
}

std::string Database::lastError() const { return oneLine(db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory"); }

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::finalize() {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
}

bool Statement::prepare(Database& db, const char* sql, std::string* error) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    if (sqlite3_prepare_v2(db.handle(), sql, -1, &stmt_, nullptr) == SQLITE_OK) return true;
    *error = db.lastError();
    return false;
}

void Statement::bindInt(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
void Statement::bindNull(int index) { sqlite3_bind_null(stmt_, index); }
void Statement::bindBlob(int index, std::string_view bytes) {
    // A zero-length blob is still a blob, not NULL.
    sqlite3_bind_blob64(stmt_, index, bytes.empty() ? "" : bytes.data(), bytes.size(), SQLITE_TRANSIENT);
}
void Statement::bindText(int index, std::string_view text) {
    sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}
void Statement::bindBlobInPlace(int index, std::string_view bytes) {
    sqlite3_bind_blob64(stmt_, index, bytes.empty() ? "" : bytes.data(), bytes.size(), SQLITE_STATIC);
}
void Statement::bindTextInPlace(int index, std::string_view text) {
    sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

int Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return 1;
    if (rc == SQLITE_DONE) return 0;
    return -1;
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

void Statement::rewind() { sqlite3_reset(stmt_); }

bool Statement::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }
std::string_view Statement::blob(int column) const {
    const void* data = sqlite3_column_blob(stmt_, column);
    int size = sqlite3_column_bytes(stmt_, column);
    if (data == nullptr || size <= 0) return {};
    return {static_cast<const char*>(data), static_cast<std::size_t>(size)};
}
int Statement::type(int column) const { return sqlite3_column_type(stmt_, column); }

}  // namespace arbo_index
