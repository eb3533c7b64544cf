// A thin hold on SQLite: a connection and its prepared statements, each
// closed by its destructor, and the error text of a failed call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace arbo_index {

// One connection. Owned by the object; closed (its statements must be gone
// first) by close() or the destructor. Used by one thread at a time.
class Database {
public:
    Database() = default;
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens the database file `path` for reading only (never creating it), or
    // for reading and writing when `write` (creating it when missing).
    // Returns false with one line in *error.
    bool open(const std::string& path, bool write, std::string* error);
    // Opens a private in-memory database holding a copy of `bytes`, read only.
    // Returns false with one line in *error.
    bool openBytes(std::string_view bytes, std::string* error);
    // Runs `sql` (statements without results). False with one line in *error.
    bool exec(const char* sql, std::string* error);
    // Closes the connection; returns false with one line in *error when the
    // library refused (a statement still open).
    bool close(std::string* error);
    // The last error of the connection, one line.
    std::string lastError() const;
    sqlite3* handle() const { return db_; }

private:
    bool configure(bool reading, std::string* error);
    sqlite3* db_ = nullptr;
};

// One prepared statement of a Database that outlives it. Finalized by the
// destructor.
class Statement {
public:
    Statement() = default;
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Finalizes the statement now (a connection closes only once its
    // statements are gone); the object may be prepared again.
    void finalize();
    // Prepares `sql` on `db`. False with one line in *error.
    bool prepare(Database& db, const char* sql, std::string* error);
    // Binders, parameters counted from 1. The bytes of a blob or a text are
    // copied; those given to bindBlobInPlace and bindTextInPlace are not, and
    // must stay as they are until the next step, reset or binding.
    void bindInt(int index, std::int64_t value);
    void bindNull(int index);
    void bindBlob(int index, std::string_view bytes);
    void bindText(int index, std::string_view text);
    void bindBlobInPlace(int index, std::string_view bytes);
    void bindTextInPlace(int index, std::string_view text);
    // Steps once: 1 for a row, 0 when done, -1 on an error (lastError of the
    // database says which).
    int step();
    // Makes the statement ready to run again, bindings cleared.
    void reset();
    // Makes the statement ready to run again with the same bindings (each
    // to be bound anew before the next step, or kept on purpose).
    void rewind();
    // Column readers for the current row, columns counted from 0. A blob's
    // bytes stay valid until the next step or reset.
    bool isNull(int column) const;
    std::int64_t integer(int column) const;
    std::string_view blob(int column) const;
    // The storage class of a column: SQLITE_INTEGER, SQLITE_BLOB...
    int type(int column) const;

private:
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace arbo_index
