/*
 * Wraps SQLite's C calls so that each handle has one owner and each reported failure becomes an
 * Error carrying the journal's path. Database::open yields a connection, and its prepare hands out
 * Statements that borrow that connection. A caller binds the parameters, then steps row by row and
 * reads columns, or calls run when the rows don't matter. Error texts come from the connection's
 * latest message, so they are built straight after the failing call.
 */
#include "trading/journal_sqlite.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

namespace tarnwick::trading::sqlite {

namespace {

// A null handle means SQLite could not even allocate the connection, so there is no message to ask
// it for. An empty `doing` drops the middle part of the text.
Error failure(sqlite3* db, const std::string& path, std::string_view doing) {
    const char* message = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    if (doing.empty()) return Error::io(fmt::format("journal {}: {}", path, message));
    return Error::io(fmt::format("journal {}: {}: {}", path, doing, message));
}

}  // namespace

// The v2 close puts off releasing the connection while statements on it are still unfinalized, so
// a Statement destroyed after its Database can still be finalized.
void Database::Close::operator()(sqlite3* db) const { sqlite3_close_v2(db); }
void Statement::Finalize::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

Result<Database> Database::open(const std::filesystem::path& path, bool read_only,
                                int busy_timeout_ms) {
    // NOMUTEX turns off SQLite's own locking of the connection: two threads must not use it at the
    // same time. Read-only mode leaves out CREATE, so a missing file is an error there.
    const int flags =
        (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
        SQLITE_OPEN_NOMUTEX;
    sqlite3* raw = nullptr;
    const int status = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // Owned before the status is looked at, because a failed open usually still returns a handle
    // that must be closed, and the message is read from it.
    std::unique_ptr<sqlite3, Close> db(raw);
    if (status != SQLITE_OK) return fail(failure(raw, path.string(), "cannot open it"));
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, busy_timeout_ms);
    return Database(std::move(db), path);
}

Result<void> Database::exec(std::string_view sql) const {
    // sqlite3_exec needs a terminating zero, which a view does not promise.
    const std::string text(sql);
    if (sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        return fail(failure(db_.get(), path_.string(), ""));
    }
    return {};
}

Result<Statement> Database::prepare(std::string_view sql) const {
    sqlite3_stmt* raw = nullptr;
    // The length is passed, so the view needs no terminating zero. With no tail pointer asked for,
    // just the first statement in `sql` is compiled.
    if (sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr) !=
        SQLITE_OK) {
        return fail(failure(db_.get(), path_.string(), ""));
    }
    return Statement(std::unique_ptr<sqlite3_stmt, Statement::Finalize>(raw), db_.get(),
                     path_.string());
}

std::int64_t Database::last_insert_id() const { return sqlite3_last_insert_rowid(db_.get()); }

Error Database::error(std::string_view doing) const {
    return failure(db_.get(), path_.string(), doing);
}

Statement& Statement::bind(int index, std::int64_t value) {
    sqlite3_bind_int64(statement_.get(), index, value);
    return *this;
}

Statement& Statement::bind(int index, double value) {
    sqlite3_bind_double(statement_.get(), index, value);
    return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
    // TRANSIENT makes SQLite copy the bytes during the call, so the caller's text may be gone
    // before the statement is stepped.
    sqlite3_bind_text(statement_.get(), index, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
    // Absent and empty stay distinct: nullopt is stored as NULL, "" as a text of length zero.
    if (!text) {
        sqlite3_bind_null(statement_.get(), index);
        return *this;
    }
    return bind(index, std::string_view(*text));
}

Statement& Statement::bind(int index, const std::optional<std::int64_t>& value) {
    if (!value) {
        sqlite3_bind_null(statement_.get(), index);
        return *this;
    }
    return bind(index, *value);
}

Statement& Statement::bind(int index, const std::optional<double>& value) {
    if (!value) {
        sqlite3_bind_null(statement_.get(), index);
        return *this;
    }
    return bind(index, *value);
}

Result<bool> Statement::step() {
    const int status = sqlite3_step(statement_.get());
    if (status == SQLITE_ROW) return true;
    if (status == SQLITE_DONE) return false;
    return fail(failure(db_, path_, ""));
}

Result<void> Statement::run() {
    for (;;) {
        auto row = step();
        if (!row) return fail(row.error());
        if (!*row) return {};
    }
}

bool Statement::is_null(int column) const {
    return sqlite3_column_type(statement_.get(), column) == SQLITE_NULL;
}

std::int64_t Statement::integer(int column) const {
    return sqlite3_column_int64(statement_.get(), column);
}

double Statement::real(int column) const { return sqlite3_column_double(statement_.get(), column); }

std::string Statement::text(int column) const {
    // The text is fetched before its size because fetching may convert the value to UTF-8, and the
    // size must count the converted bytes. The pointer lasts only until the next step or
    // conversion, hence the copy.
    const auto* bytes = sqlite3_column_text(statement_.get(), column);
    const int size = sqlite3_column_bytes(statement_.get(), column);
    if (bytes == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
}

std::optional<std::string> Statement::optional_text(int column) const {
    // NULL is tested before the value is read: plain text() would turn it into "", and a column's
    // type is no longer defined once a read has converted it.
    if (is_null(column)) return std::nullopt;
    return text(column);
}

std::optional<double> Statement::optional_real(int column) const {
    if (is_null(column)) return std::nullopt;
    return real(column);
}

}  // namespace tarnwick::trading::sqlite
